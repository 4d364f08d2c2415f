// Clipboard and simulated paste. With stand-ins: the order and pauses of the key presses, every
// failure's answer, and that Control is never left down. On a private X server: a paste into
// another program's text entry, the clipboard as other programs read it, reads that must not
// block the event loop, and the command-line driver's answer without a desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>

#include "commands/system.h"
#include "helpers/desktop_test_support.h"
#include "system/clipboard.h"
#include "test_support.h"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xlib.h>
#undef Status

namespace {

using namespace std::chrono_literals;
using desktop_test::CapturedLog;
using desktop_test::pump_until;
using desktop_test::run_pumping;
using testing::ElementsAre;

// ---- stand-ins

struct Journal {
  // One ordered list shared by the fake clipboard, the fake keys, the timer hook and the answer
  // callback, so comparing it once checks the order between them as well as within each.
  std::vector<std::string> steps;
};

// Keeps its text in memory and journals each copy that succeeds. A refused copy returns before the
// journal and the content are touched, so it leaves no step and the earlier content stays.
class FakeClipboard final : public platform::Clipboard {
 public:
  explicit FakeClipboard(Journal& j) : journal_(j) {}
  lib::Status<std::string> set_text(const std::string& text) override {
    if (refuse) return lib::fail(*refuse);
    journal_.steps.push_back("copy " + text);
    content = text;
    return lib::Unit{};
  }
  // Ignores the time limit and calls done before returning, so a test can look at the result at
  // once. The error text has no prefix here; read_clipboard is expected to add it.
  void read_text(std::chrono::milliseconds, ReadDone done) override {
    if (content) done(*content);
    else done(lib::fail(std::string("剪贴板中没有文本")));
  }
  // Unset means there is no text to read and gives an error; an empty string would be read as a
  // success.
  std::optional<std::string> content;
  std::optional<std::string> refuse;

 private:
  Journal& journal_;
};

class FakeKeys final : public platform::KeySimulator {
 public:
  // refuse_step is spelled like a journal line, for example "click V". Unset refuses nothing,
  // because an empty optional never equals a string.
  FakeKeys(Journal& j, std::optional<std::string> refuse_step) : journal_(j), refuse_(std::move(refuse_step)) {}
  // A key pressed but never released shows up as a "discard releases" step. Where that step stands
  // in the journal also shows when the simulator was destroyed, which the failure cases expect to
  // be before the answer.
  ~FakeKeys() override {
    for (const auto& k : held_) journal_.steps.push_back("discard releases " + k);
  }
  lib::Status<std::string> press(platform::Key key) override { return act("press", key); }
  lib::Status<std::string> release(platform::Key key) override { return act("release", key); }
  lib::Status<std::string> click(platform::Key key) override { return act("click", key); }

 private:
  // A refused step returns before it is journalled and before held_ changes. A refused "release
  // Control" therefore leaves Control in held_, and the destructor reports it.
  lib::Status<std::string> act(const std::string& what, platform::Key key) {
    std::string name = key == platform::Key::Control ? "Control" : "V";
    if (refuse_ == what + " " + name) return lib::fail(std::string("boom"));
    journal_.steps.push_back(what + " " + name);
    // A click goes down and up in one call, so it never enters held_.
    if (what == "press") held_.insert(name);
    if (what == "release") held_.erase(name);
    return lib::Unit{};
  }
  Journal& journal_;
  std::optional<std::string> refuse_;
  std::set<std::string> held_;
};

class PasteSequence : public testing::Test {
 protected:
  PasteSequence() : clipboard_(std::make_shared<FakeClipboard>(journal_)) {
    desktop_.clipboard = clipboard_;
    // The refusal settings are read when the simulator is created, not when the fixture is built,
    // so a test can change them between two pastes.
    desktop_.create_simulator = [this]() -> lib::Result<std::unique_ptr<platform::KeySimulator>, std::string> {
      if (refuse_simulator_) return lib::fail(std::string("no display"));
      return std::unique_ptr<platform::KeySimulator>(new FakeKeys(journal_, refuse_key_));
    };
    // Tasks run in the order they were queued; the delay is only written down and does not sort
    // them.
    desktop_.after = [this](std::chrono::milliseconds d, std::function<void()> task) {
      journal_.steps.push_back("wait " + std::to_string(d.count()));
      timers_.push_back(std::move(task));
    };
  }
  // Runs the paste with its timers to the end; the answer ("" for success).
  std::string paste(const std::string& text, uint64_t delay_ms) {
    std::optional<std::string> answer;
    // The callback writes to a local by reference, which holds because the loop below empties the
    // timer queue before this method returns.
    sys::clipboard::paste_text(desktop_, text, delay_ms, [&](lib::Status<std::string> r) {
      journal_.steps.push_back("answer");
      answer = r ? "" : r.error();
    });
    while (!timers_.empty()) {
      // Moved out and popped before it runs, because a task may queue the next step on this same
      // deque; the loop then picks that one up.
      auto task = std::move(timers_.front());
      timers_.pop_front();
      task();
    }
    EXPECT_TRUE(answer.has_value());
    // The fallback text differs from "", so a paste that never answered cannot pass for a success.
    return answer.value_or("(no answer)");
  }

  // Declared first and so destroyed last: the clipboard, and any simulator still held by a queued
  // task, keep a reference to it and may write to it while being destroyed.
  Journal journal_;
  std::shared_ptr<FakeClipboard> clipboard_;
  sys::clipboard::Desktop desktop_;
  std::deque<std::function<void()>> timers_;
  std::optional<std::string> refuse_key_;
  bool refuse_simulator_ = false;
  CapturedLog log_;
};

// The 100 is the caller's delay; the two waits of 20 stand on either side of the V click. The
// logged length counts characters: 你好 is 2, though it takes 6 bytes in UTF-8.
TEST_F(PasteSequence, CopiesWaitsThenControlVWithPausesAndAnswersAfterTheKeys) {
  EXPECT_EQ(paste("你好", 100), "");
  EXPECT_THAT(journal_.steps, ElementsAre("copy 你好", "wait 100", "press Control", "wait 20", "click V", "wait 20",
                                          "release Control", "answer"));
  EXPECT_THAT(log_.lines(), ElementsAre("system::clipboard: 文本已复制到剪贴板，长度: 2 字符",
                                        "system::clipboard: 等待 100 ms 后粘贴", "system::clipboard: 模拟粘贴完成"));
  EXPECT_EQ(clipboard_->content, "你好");  // the pasted text stays on the clipboard
}

// A delay of 0 sets no timer at all, rather than one of 0 ms, and drops the log line about
// waiting. The pauses around the V click remain.
TEST_F(PasteSequence, ANoughtDelayPressesAtOnceWithoutAWaitLine) {
  EXPECT_EQ(paste("x", 0), "");
  EXPECT_THAT(journal_.steps,
              ElementsAre("copy x", "press Control", "wait 20", "click V", "wait 20", "release Control", "answer"));
  EXPECT_THAT(log_.lines(), ElementsAre("system::clipboard: 文本已复制到剪贴板，长度: 1 字符",
                                        "system::clipboard: 模拟粘贴完成"));
}

// The steps of each case show how far the paste got. The refused step itself is missing from them,
// and a simulator dropped with Control down has to release it before the answer is given.
TEST_F(PasteSequence, EachFailureAnswersItsTextAndLeavesNoKeyDown) {
  struct Case {
    std::optional<std::string> refuse_key;
    bool refuse_simulator;
    bool refuse_copy;
    std::string answer;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, true, "复制到剪贴板失败: clipboard busy", {"answer"}},
      {std::nullopt, true, false, "创建键盘模拟器失败: no display", {"copy t", "answer"}},
      {"press Control", false, false, "按下修饰键失败: boom", {"copy t", "answer"}},
      {"click V",
       false,
       false,
       "按下 V 失败: boom",
       {"copy t", "press Control", "wait 20", "discard releases Control", "answer"}},
      {"release Control",
       false,
       false,
       "释放修饰键失败: boom",
       {"copy t", "press Control", "wait 20", "click V", "wait 20", "discard releases Control", "answer"}},
  };
  for (const auto& c : cases) {
    // All cases share one fixture, so the journal is emptied and all three refusals are set again
    // each time; otherwise one case would leak into the next.
    journal_.steps.clear();
    refuse_key_ = c.refuse_key;
    refuse_simulator_ = c.refuse_simulator;
    clipboard_->refuse = c.refuse_copy ? std::optional<std::string>("clipboard busy") : std::nullopt;
    EXPECT_EQ(paste("t", 0), c.answer);
    EXPECT_EQ(journal_.steps, c.steps) << c.answer;
  }
}

TEST(ReadClipboard, AFailedReadCarriesItsPrefix) {
  Journal journal;
  FakeClipboard empty(journal);
  std::optional<lib::Result<std::string, std::string>> answer;
  // The fake holds no text and answers within the call, so the result can be checked straight away
  // without pumping a loop.
  sys::clipboard::read_clipboard(empty, [&](lib::Result<std::string, std::string> r) { answer = std::move(r); });
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->error(), "读取剪贴板失败: 剪贴板中没有文本");
}

// Starts the real driver through the shell, with its data folder in a temporary place. paste_text
// is expected to fail with the copy error, since copying is its first step.
TEST(ClipboardWithoutDesktop, TheCommandLineDriverAnswersAClearError) {
  testing_support::TempDir data;
  std::string cli = std::string(SORVANEL_BINARY_DIR) + "/sorvanel-cli";
  for (auto [command, args, expected] :
       {std::tuple{"copy_to_clipboard", R"({"text":"x"})", "复制到剪贴板失败: 没有图形桌面会话（命令行模式下不可用）"},
        std::tuple{"paste_text", R"({"text":"x"})", "复制到剪贴板失败: 没有图形桌面会话（命令行模式下不可用）"},
        std::tuple{"read_clipboard", "{}", "读取剪贴板失败: 没有图形桌面会话（命令行模式下不可用）"}}) {
    // The order of the redirections matters: stderr goes to the pipe first, then stdout is thrown
    // away. The other way round, both would be lost.
    std::string cmd = "XDG_DATA_HOME='" + data.path().string() + "' '" + cli + "' call " + command + " '" + args +
                      "' 2>&1 >/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 1) << command;
    EXPECT_THAT(out, testing::HasSubstr(expected)) << command;
  }
}

// ---- on a private X server

class DesktopClipboard : public testing::Test {
 protected:
  // A missing xclip skips the tests on a developer's machine but fails them in CI, so they cannot
  // drop out there unnoticed.
  void SetUp() override {
    REQUIRE_PRIVATE_DISPLAY();
    if (!desktop_test::have_program("xclip")) {
      if (desktop_test::in_ci()) FAIL() << "xclip is not installed";
      GTEST_SKIP() << "xclip is not installed";
    }
  }
  void TearDown() override {
    // SIGCONT comes first because a stopped process does not act on SIGTERM until it is continued,
    // and waitpid would then block. The frozen-owner test leaves such a process behind.
    for (pid_t pid : children_) {
      ::kill(pid, SIGCONT);
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t keep(pid_t pid) {
    children_.push_back(pid);
    return pid;
  }
  // Another program owns the clipboard with this content and type, until it is ended.
  pid_t other_owner(const std::string& content, const std::string& type) {
    testing_support::write_file(dir_ / "content", content);
    // With -quiet, xclip stays in the foreground, so the pid returned is the selection's owner
    // itself and can be stopped or ended by a test.
    auto c = desktop_test::spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", (dir_ / "content").string()});
    keep(c.pid);
    // Owned once xclip reads back what it serves.
    std::string out;
    pump_until([&] { return run_pumping({"xclip", "-o", "-selection", "clipboard", "-t", type}, &out) == 0 && out == content; });
    return c.pid;
  }
  // Unset means no answer came within the limit; an inner error means the read answered with a
  // failure. The command's JSON string is unpacked so that tests can compare plain text.
  std::optional<lib::Result<std::string, std::string>> read_now(std::chrono::milliseconds limit = 5s) {
    std::optional<commands::Answer> answer;
    commands::read_clipboard([&](commands::Answer a) { answer = std::move(a); });
    pump_until([&] { return answer.has_value(); }, limit);
    if (!answer) return std::nullopt;
    if (!answer->ok()) return lib::Result<std::string, std::string>(lib::fail(answer->error()));
    return lib::Result<std::string, std::string>(answer->value().get<std::string>());
  }

  testing_support::TempDir dir_;
  std::vector<pid_t> children_;
};

TEST_F(DesktopClipboard, PasteTypesTheTextIntoTheFocusedProgramAndLeavesNoKeyDown) {
  auto target = desktop_test::spawn({PASTE_TARGET_PATH}, true);
  keep(target.pid);
  std::vector<std::string> lines;
  // Collected lines are kept between polls, so a line that arrived while waiting for another one
  // still counts later.
  auto saw = [&](const std::string& line) {
    for (auto& l : target.take_lines()) lines.push_back(l);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // Simulated keys go to whichever window has the focus, so the paste must not start before the
  // target reports it.
  ASSERT_TRUE(pump_until([&] { return saw("focused"); }, 10s)) << "the paste target never got the focus";

  CapturedLog log;
  std::optional<commands::Answer> answer;
  auto started = std::chrono::steady_clock::now();
  commands::paste_text("你好", 100, [&](commands::Answer a) { answer = std::move(a); });
  EXPECT_FALSE(answer.has_value()) << "answered before the keys were sent";
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
  // 100 ms of delay plus the two 20 ms pauses around the V click gives 140 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_EQ(answer->value(), nullptr);
  // The target asks us for the text; our loop serves it.
  EXPECT_TRUE(pump_until([&] { return saw("你好"); })) << testing::PrintToString(lines);

  std::string clip;
  // We own the selection, so our loop must keep running while xclip asks for it; a plain blocking
  // call would leave both sides waiting.
  ASSERT_EQ(run_pumping({"xclip", "-o", "-selection", "clipboard"}, &clip), 0);
  EXPECT_EQ(clip, "你好");

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  char keys[32];
  // The server fills 32 bytes with one bit per key code, 256 in all, so all zeros means that no
  // key is down, Control included.
  XQueryKeymap(d, keys);
  XCloseDisplay(d);
  EXPECT_EQ(std::string(keys, 32), std::string(32, '\0')) << "a key is still down";
  EXPECT_THAT(log.lines(), testing::Contains("system::clipboard: 模拟粘贴完成"));
}

TEST_F(DesktopClipboard, CopyAndReadOurOwnAndAnotherProgramsText) {
  auto copied = commands::copy_to_clipboard("复制的文字 ✓");
  ASSERT_TRUE(copied.ok()) << copied.error();
  auto own = read_now();
  ASSERT_TRUE(own && own->ok());
  EXPECT_EQ(own->value(), "复制的文字 ✓");

  // Taking over the selection makes our own copy out of date; the next read has to fetch the text
  // from the other process.
  other_owner("别人的文字", "UTF8_STRING");
  auto theirs = read_now();
  ASSERT_TRUE(theirs && theirs->ok()) << (theirs ? theirs->error() : "no answer");
  EXPECT_EQ(theirs->value(), "别人的文字");
}

// The owner offers only an image type, so the read must say there is no text instead of handing
// over the bytes.
TEST_F(DesktopClipboard, AnImageIsNoText) {
  other_owner("\x89PNG not really", "image/png");
  auto r = read_now();
  ASSERT_TRUE(r && !r->ok());
  EXPECT_EQ(r->error(), "读取剪贴板失败: 剪贴板中没有文本");
}

TEST_F(DesktopClipboard, AFrozenOwnerTimesOutWithoutStoppingTheLoop) {
  // Stopped only after it has proved its ownership. It then still owns the selection but never
  // replies.
  pid_t owner = other_owner("frozen", "UTF8_STRING");
  ::kill(owner, SIGSTOP);
  bool timer_ran = false;
  platform::run_after(100ms, [&] { timer_ran = true; });
  std::optional<commands::Answer> answer;
  auto started = std::chrono::steady_clock::now();
  commands::read_clipboard([&](commands::Answer a) {
    // The 100 ms timer must fire before the read gives up, which shows that the wait does not
    // block the loop.
    EXPECT_TRUE(timer_ran) << "the loop stood still while the read waited";
    answer = std::move(a);
  });
  ASSERT_TRUE(pump_until([&] { return answer.has_value(); }, 10s));
  // 50 ms of slack allows for timers that fire slightly early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, sys::clipboard::kReadTimeout - 50ms);
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "读取剪贴板失败: 剪贴板的所有者没有及时响应");
}

}  // namespace
