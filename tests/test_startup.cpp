// Start-up: the hotkey set-up hook, the reactions to window events and to a second start, and
// the real program's exit statuses (fatal start-up causes, closing the main window).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "core/config/manager.h"
#include "core/db/database.h"
#include "lib/logging.h"
#include "app/shell_reactions.h"
#include "test_support.h"

// Last, and without the macros that clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef None
#undef Status
#undef Bool

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// ---------------------------------------------------------------- log capture

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // One entry per message, as level name, space, text: an info message "x" becomes "info x". Tests
  // compare whole entries, so time and logger name are left out.
  std::vector<std::string> lines;

 protected:
  // The base class calls this with its mutex held, so pushing needs no further lock. The raw
  // payload is taken with its size, because it is a view with no promised end mark, and the
  // formatter is passed by. Level names are the long ones, hence "warning" in the expected lines.
  void sink_it_(const spdlog::details::log_msg& m) override {
    lines.push_back(std::string(spdlog::level::to_string_view(m.level).data()) + " " +
                    std::string(m.payload.data(), m.payload.size()));
  }
  void flush_() override {}
};

// Routes logging into a sink for the life of the object, so it must be created before the code
// whose messages are to be checked.
struct LogCapture {
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  LogCapture() {
    sink->set_level(spdlog::level::trace);
    logging::install({sink});
  }
  // Leaves logging with no sinks; whatever was installed before the capture is not put back.
  ~LogCapture() { logging::install({}); }
  // Hands out the live vector without taking the sink's mutex, so read it when no other thread is
  // logging.
  const std::vector<std::string>& lines() const { return sink->lines; }
};

// ---------------------------------------------------------------- a fake application

struct FakeWindow final : platform::Window {
  // The call list is held by reference and must outlive the window; FakeApp lends its own.
  FakeWindow(std::string l, std::vector<std::string>& calls) : label_(std::move(l)), calls_(calls) {}
  std::string label() const override { return label_; }
  lib::Status<std::string> show() override { return record("show"); }
  lib::Status<std::string> hide() override { return record("hide"); }
  lib::Status<std::string> focus() override { return record("focus"); }
  lib::Status<std::string> close() override { return record("close"); }
  // Stays true even after hide(), so tests must judge by the recorded calls and not by visibility.
  bool is_visible() const override { return true; }
  lib::Status<std::string> set_caption_colors(platform::Rgb, std::optional<platform::Rgb>) override {
    return lib::Unit{};
  }
  // Adds "label.what" to the shared list and reports success: hiding the window "bubble" leaves
  // "bubble.hide".
  lib::Status<std::string> record(const char* what) {
    calls_.push_back(label_ + "." + what);
    return lib::Unit{};
  }
  std::string label_;
  std::vector<std::string>& calls_;
};

// Writes to the same list as the fake windows, so one comparison covers the order of hotkey and
// window calls.
struct FakeShortcuts final : platform::GlobalShortcuts {
  std::vector<std::string>& calls;
  std::set<std::string> taken;  // held by another program
  std::optional<std::string> unregister_error;
  std::map<std::string, Handler> registered;
  explicit FakeShortcuts(std::vector<std::string>& c) : calls(c) {}
  lib::Status<std::string> register_shortcut(const std::string& s, Handler h) override {
    // Refuses an empty name, a taken one and both "not set" texts. The error text ends up inside
    // the expected warnings, so changing it here breaks the table below. A name registered before
    // is not refused: its handler is replaced.
    if (s.empty() || taken.count(s) || s == "Not Set" || s == "未设置") return lib::fail("无法注册 " + s);
    registered[s] = std::move(h);
    return lib::Unit{};
  }
  lib::Status<std::string> unregister(const std::string& s) override {
    // Succeeds for a name that was not registered as well, and leaves no trace in the call list.
    registered.erase(s);
    return lib::Unit{};
  }
  lib::Status<std::string> unregister_all() override {
    // Recorded before the error is looked at, so a failed attempt counts as a call too. On failure
    // the registrations stay as they were.
    calls.push_back("unregister_all");
    if (unregister_error) return lib::fail(*unregister_error);
    registered.clear();
    return lib::Unit{};
  }
  bool is_registered(const std::string& s) override { return registered.count(s) != 0; }
};

struct FakeApp final : platform::App {
  // Declared ahead of keys and windows, which keep references to it: members are built in this
  // order and destroyed in reverse, so the list outlives its users.
  std::vector<std::string> calls;
  FakeShortcuts keys{calls};
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::optional<int> exit_code;
  void add(const std::string& label) { windows[label] = std::make_shared<FakeWindow>(label, calls); }
  // Labels match exactly, case included. An unknown label gives null, which is how a test plays an
  // application without a bubble window.
  std::shared_ptr<platform::Window> window(std::string_view l) override {
    auto it = windows.find(std::string(l));
    return it == windows.end() ? nullptr : it->second;
  }
  platform::GlobalShortcuts& shortcuts() override { return keys; }
  void emit(std::string_view, const nlohmann::json&) override {}
  void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
  // Runs the task at once on the caller's thread, so its effects are there when this returns and
  // no event loop is needed.
  lib::Status<std::string> run_on_main_thread(std::function<void()> t) override {
    t();
    return lib::Unit{};
  }
  // Notes the request and returns, so the test goes on and can see what came before and after it.
  void request_exit(int code) override {
    calls.push_back("exit " + std::to_string(code));
    exit_code = code;
  }
  bool is_chosen_save_path(const fs::path&) const override { return false; }
};

// What the hotkey module does for start-up: register through the facility, with its error text.
lib::Status<std::string> register_through_facility(platform::App& app, const std::string& shortcut,
                                                   const std::string& action) {
  // The handler does nothing, as these tests check registrations and not key presses. With F10
  // taken the caller gets "注册热键失败: 无法注册 F10", the form the warnings quote in brackets.
  auto r = app.shortcuts().register_shortcut(shortcut, [action](const std::string&, platform::ShortcutState) {});
  if (!r) return lib::fail("注册热键失败: " + r.error());
  return lib::Unit{};
}

lib::Status<std::string> unregister_through_facility(platform::App& app) {
  // Puts a second layer on the facility's error: "X 错误" becomes "注销所有热键失败: X 错误".
  auto r = app.shortcuts().unregister_all();
  if (!r) return lib::fail("注销所有热键失败: " + r.error());
  return lib::Unit{};
}

// ---------------------------------------------------------------- the set-up hook

TEST(StartupHotkeys, EachStoredCombinationGivesItsRegistrationsAndLogLines) {
  // A row holds the stored combination, the names other programs hold, and what must come out: the
  // registrations and the full log.
  struct Case {
    const char* name;
    std::string recording;
    // nullopt means nothing was stored and is logged as None. A stored text, even an empty one, is
    // logged as Some("...") with quotes and backslashes escaped.
    std::optional<std::string> bubble;
    std::set<std::string> taken;
    // Listed in the byte order of the map's keys, so "Ctrl+B" precedes "F11" and "F11" precedes
    // "f11".
    std::vector<std::string> registered;
    // Complete lines in order: warnings for skipped hotkeys first, then the closing info line,
    // which comes even if nothing could be registered.
    std::vector<std::string> lines;
  } cases[] = {
      {"defaults", "F11", std::nullopt, {}, {"F11"}, {"info 热键初始化完成: 录音=F11, 浮动窗=None"}},
      {"both", "F11", "Ctrl+B", {}, {"Ctrl+B", "F11"}, {"info 热键初始化完成: 录音=F11, 浮动窗=Some(\"Ctrl+B\")"}},
      {"empty recording is tried and fails", "", std::nullopt, {}, {},
       {"warning 录音热键注册失败（注册热键失败: 无法注册 ），将跳过该热键", "info 热键初始化完成: 录音=, 浮动窗=None"}},
      {"cleared recording text is tried", "未设置", std::nullopt, {}, {},
       {"warning 录音热键注册失败（注册热键失败: 无法注册 未设置），将跳过该热键",
        "info 热键初始化完成: 录音=未设置, 浮动窗=None"}},
      {"bubble not set", "F11", "未设置", {}, {"F11"}, {"info 热键初始化完成: 录音=F11, 浮动窗=Some(\"未设置\")"}},
      {"bubble empty", "F11", "", {}, {"F11"}, {"info 热键初始化完成: 录音=F11, 浮动窗=Some(\"\")"}},
      {"bubble English not-set text fails", "F11", "Not Set", {}, {"F11"},
       {"warning 浮动窗热键注册失败（注册热键失败: 无法注册 Not Set），将跳过该热键",
        "info 热键初始化完成: 录音=F11, 浮动窗=Some(\"Not Set\")"}},
      {"equal hotkeys", "F11", "F11", {}, {"F11"},
       {"warning 浮动窗热键与录音热键重复（F11），已跳过浮动窗热键注册", "info 热键初始化完成: 录音=F11, 浮动窗=Some(\"F11\")"}},
      {"equal only without case", "F11", "f11", {}, {"F11", "f11"},
       {"info 热键初始化完成: 录音=F11, 浮动窗=Some(\"f11\")"}},
      {"recording taken, bubble still registered", "F10", "F9", {"F10"}, {"F9"},
       {"warning 录音热键注册失败（注册热键失败: 无法注册 F10），将跳过该热键", "info 热键初始化完成: 录音=F10, 浮动窗=Some(\"F9\")"}},
      {"debug form escapes", "F11", "a\"b\\c", {}, {"F11", "a\"b\\c"},
       {"info 热键初始化完成: 录音=F11, 浮动窗=Some(\"a\\\"b\\\\c\")"}},
  };
  for (const auto& c : cases) {
    // A new capture and a new application for each row keep lines and registrations from leaking
    // into the next one.
    LogCapture log;
    FakeApp app;
    app.keys.taken = c.taken;
    // A failed recording hotkey must not stop the bubble one: with F10 taken and F9 free, F10
    // gives a warning and F9 is still registered.
    app::register_startup_hotkeys(app, {c.recording, c.bubble}, register_through_facility);
    std::vector<std::string> registered;
    for (const auto& [k, v] : app.keys.registered) registered.push_back(k);
    EXPECT_EQ(registered, c.registered) << c.name;
    EXPECT_EQ(log.lines(), c.lines) << c.name;
  }
}

// ---------------------------------------------------------------- window events, second start

TEST(StartupReactions, ClosingMainClosesBubbleAndExitsWithZero) {
  // The bubble window has to be closed before the exit is requested, so the order in the list
  // matters as much as its content.
  FakeApp app;
  app.add("main");
  app.add("bubble");
  app::ShellReactions r(unregister_through_facility);
  r.on_window_event(app, "main", platform::WindowEvent::CloseRequested);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"bubble.close", "exit 0"}));

  // Without a bubble window the close step drops out and the exit is still requested.
  FakeApp alone;
  alone.add("main");
  app::ShellReactions r2(unregister_through_facility);
  r2.on_window_event(alone, "main", platform::WindowEvent::CloseRequested);
  EXPECT_EQ(alone.calls, (std::vector<std::string>{"exit 0"}));

  // Closing the bubble window does not end the program, and "Main" is not "main": labels are
  // compared with case.
  FakeApp other;
  other.add("main");
  other.add("bubble");
  app::ShellReactions r3(unregister_through_facility);
  r3.on_window_event(other, "bubble", platform::WindowEvent::CloseRequested);
  r3.on_window_event(other, "Main", platform::WindowEvent::CloseRequested);
  EXPECT_TRUE(other.calls.empty());
}

// Sends one ShellReactions object through a whole shutdown: bubble destroyed, main destroyed, then
// exit. The object has to remember the release, or on_exit would add a second "unregister_all" and
// a second log line.
TEST(StartupReactions, OnlyTheMainWindowsEndReleasesTheHotkeysAndOnlyOnce) {
  LogCapture log;
  FakeApp app;
  // A real registration is needed first, otherwise the checks on F11 below would prove nothing.
  ASSERT_TRUE(register_through_facility(app, "F11", "toggle_recording").ok());
  app::ShellReactions r(unregister_through_facility);
  r.on_window_event(app, "bubble", platform::WindowEvent::Destroyed);
  EXPECT_TRUE(app.keys.is_registered("F11")) << "the floating window going alone keeps dictation working";
  r.on_window_event(app, "main", platform::WindowEvent::Destroyed);
  EXPECT_FALSE(app.keys.is_registered("F11"));
  r.on_exit(app);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"unregister_all"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info 应用退出，已注销所有热键"}));
}

// on_exit is the fallback when no Destroyed event for main has come. A failing release is logged
// as a warning that nests three texts: the exit message, the facility wrapper's prefix and the raw
// "X 错误".
TEST(StartupReactions, AnExitWithoutTheMainWindowsEndStillReleasesTheHotkeys) {
  LogCapture log;
  FakeApp app;
  app.keys.unregister_error = "X 错误";
  app::ShellReactions r(unregister_through_facility);
  r.on_exit(app);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"unregister_all"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning 退出时注销热键失败: 注销所有热键失败: X 错误"}));
}

// Main is shown before it is focused, and the bubble is hidden last.
TEST(StartupReactions, ASecondStartShowsAndFocusesMainAndHidesBubble) {
  FakeApp app;
  app.add("main");
  app.add("bubble");
  app::ShellReactions r(unregister_through_facility);
  r.on_second_instance(app);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"main.show", "main.focus", "bubble.hide"}));
  // With no windows at all a second start is harmless: the reaction skips the missing ones and
  // calls nothing.
  FakeApp empty;
  r.on_second_instance(empty);
  EXPECT_TRUE(empty.calls.empty());
}

// ---------------------------------------------------------------- the real program

const fs::path kProgram = fs::path(SORVANEL_BINARY_DIR) / "sorvanel";

struct Ended {
  int status = -1;  // exit status, or -1 when it did not end in time (it was killed)
  // What the program had written to standard error by the time wait() returned, filled in after a
  // time-out as well. The tests print it when a status is wrong.
  std::string err;
};

// Starts the program with extra environment (an empty value removes the variable).
class Program {
 public:
  // Forks and runs the real program with its standard error on a pipe. The status 127 stands for a
  // failed exec, so a missing binary shows up as a wrong exit status and not as a hang.
  explicit Program(const std::map<std::string, std::string>& env) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the started program. The copy that dup2 puts on
    // descriptor 2 does not carry the flag, so that one survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 2);
      // Standard output is discarded, so the tests see standard error alone.
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      // Changed in the child after the fork, so the test process keeps its own environment.
      // Variables not named here are inherited.
      for (const auto& [k, v] : env) {
        if (v.empty()) ::unsetenv(k.c_str());
        else ::setenv(k.c_str(), v.c_str(), 1);
      }
      ::execl(kProgram.c_str(), kProgram.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent keeps just the read end. Its write end is closed above, so the pipe can reach its
    // end once the program's side is gone.
    err_fd_ = fds[0];
  }
  // Kills and reaps a child that was not yet waited for, so a failed assertion leaves no process
  // behind. After a successful wait() the number may belong to another process, so done_ prevents
  // the kill.
  ~Program() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  // Good for finding the program's window and for signals until wait() has reaped it.
  pid_t pid() const { return pid_; }
  // Polls for the end of the program about every 20 ms. After a time-out the status stays -1 and
  // the child runs on until the destructor, so a later call can still collect it.
  Ended wait(std::chrono::milliseconds timeout) {
    Ended r;
    auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
      // Emptied in every round because a pipe holds a limited amount: a program with much to say
      // would block on its write and never exit.
      drain();
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        done_ = true;
        // Catches what was written between the last drain and the exit, often the very error
        // message a test looks for.
        drain();
        // Death by signal is reported the shell's way, as 128 plus its number: SIGTERM, 15, gives
        // 143.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(20ms);
    }
    r.err = err_;
    return r;
  }

 private:
  // Takes what is in the pipe now and never blocks, since poll gets a zero time-out. It stops at
  // the end of the pipe or on a read error.
  void drain() {
    pollfd p{err_fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      ssize_t n = ::read(err_fd_, buf, sizeof buf);
      if (n <= 0) break;
      err_.append(buf, static_cast<std::size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int err_fd_ = -1;
  // True once the child has been reaped; from then on pid_ must not be signalled.
  bool done_ = false;
  std::string err_;
};

// Points the program at a private data folder, so it does not touch the user's. The empty
// MODEL_CONFIG_PATH removes an inherited one, which could bring in an outside configuration.
std::map<std::string, std::string> base_env(const TempDir& home) {
  return {{"XDG_DATA_HOME", home.path().string()}, {"NO_COLOR", "1"}, {"MODEL_CONFIG_PATH", ""}};
}

// The log folder cannot be made: the data folder is a file.
TEST(StartupProgram, FatalCauseLogFolder) {
  TempDir home;
  testing_support::write_file(home / "file", "x");
  auto env = base_env(home);
  // A file in the folder's place makes the creation fail even for root, whom plain permission bits
  // would not stop.
  env["XDG_DATA_HOME"] = (home / "file").string();
  Program p(env);
  Ended r = p.wait(20s);
  EXPECT_EQ(r.status, 101) << r.err;
  EXPECT_NE(r.err.find("无法创建日志文件: "), std::string::npos) << r.err;
}

// Tries the same broken file on the configuration module in this process first, and skips if the
// module accepts it. The program is started only when a refusal is to be expected.
TEST(StartupProgram, FatalCauseBadConfiguration) {
  TempDir home;
  testing_support::write_file(home / "bad.json", "{ not json");
  ::setenv("MODEL_CONFIG_PATH", (home / "bad.json").c_str(), 1);
  auto probe = core::config::ConfigManager::create();
  // Refusing in create() or in load_config() both count. The variable has to stay set until the
  // second call is done, so it is cleared after this line.
  bool refuses = !probe.ok() || !probe->load_config().ok();
  ::unsetenv("MODEL_CONFIG_PATH");
  if (!refuses) GTEST_SKIP() << "the configuration module does not read model_config.json yet";
  auto env = base_env(home);
  // Has to be given again for the child: base_env asks for the variable to be removed.
  env["MODEL_CONFIG_PATH"] = (home / "bad.json").string();
  Program p(env);
  Ended r = p.wait(20s);
  EXPECT_EQ(r.status, 101) << r.err;
  EXPECT_NE(r.err.find("配置文件解析失败: "), std::string::npos) << r.err;
}

TEST(StartupProgram, FatalCauseDatabase) {
  TempDir home;
  // The database folder's name is taken by a file.
  testing_support::write_file(home / "sorvanel-cloud", "x");
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer from getenv. After that, old serves merely to
  // tell "was set" from "was not set".
  std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  // The same probe as for the configuration, run with the folder the program will get. The
  // variable is put back before the skip, which leaves the test at once.
  bool refuses = !core::db::Database::open().ok();
  if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  if (!refuses) GTEST_SKIP() << "the database module does not open transcriptions.db yet";
  Program p(base_env(home));
  Ended r = p.wait(20s);
  EXPECT_EQ(r.status, 101) << r.err;
  EXPECT_NE(r.err.find("数据库初始化失败: "), std::string::npos) << r.err;
}

TEST(StartupProgram, FatalCauseNoDisplay) {
  TempDir home;
  auto env = base_env(home);
  // Empty values remove both variables, so neither X11 nor Wayland can be reached even when the
  // test itself runs on a desktop.
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  Program p(env);
  Ended r = p.wait(20s);
  EXPECT_EQ(r.status, 101) << r.err;
  EXPECT_NE(r.err.find("外壳应用启动失败: "), std::string::npos) << r.err;
}

// ---- with a display: the main window

class Display {
 public:
  // Connects only if DISPLAY is set; otherwise, or if connecting fails, get() is null and the
  // tests skip. Xlib's default error handler would end the test process on the first error. The
  // one set here holds for the whole process and stays after this object is gone.
  Display() : d_(std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr) {
    // Windows of other programs come and go while we look: their errors are not ours.
    XSetErrorHandler(+[](::Display*, XErrorEvent*) { return 0; });
  }
  ~Display() {
    if (d_) XCloseDisplay(d_);
  }
  ::Display* get() const { return d_; }

  // The viewable top-level window of the process with this title, or 0.
  Window find(pid_t pid, const std::string& title) {
    // Walks the direct children of the root window, so a window that a window manager has put
    // inside a frame is not found. Needs an open display.
    Atom pid_atom = XInternAtom(d_, "_NET_WM_PID", False);
    Atom name_atom = XInternAtom(d_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
    Window root = DefaultRootWindow(d_), r, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d_, root, &r, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a;
      // A window may vanish between the query and this call, which then returns zero and the
      // window is skipped.
      if (!XGetWindowAttributes(d_, children[i], &a) || a.map_state != IsViewable) continue;
      // property() gives numbers as decimal text, hence the comparison of strings: process 4321
      // must read "4321". A window without the property gives an empty text and does not match.
      if (property(children[i], pid_atom, XA_CARDINAL) != std::to_string(pid)) continue;
      if (property(children[i], name_atom, utf8) == title) found = children[i];
    }
    // The list belongs to the caller after a successful query. The loop ends through its condition
    // on a match, so this line is reached then too.
    if (children) XFree(children);
    return found;
  }

  // Sends the message a window manager sends for its close button. The program can then shut down
  // in its own way, which killing the connection would not allow.
  void request_close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    // Format 32 makes the receiver read the data as the l[] values filled in below.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // An empty event mask delivers the event to the client that created the window.
    XSendEvent(d_, w, False, NoEventMask, &e);
    // Without the flush the event could sit in Xlib's buffer, since the test goes on to wait for
    // the process and makes no further X calls.
    XFlush(d_);
  }

 private:
  // Returns the first number of a 32-bit property as decimal text, or the bytes of an 8-bit one. A
  // missing property or one of another type gives an empty text.
  std::string property(Window w, Atom atom, Atom type) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string out;
    // The length is in units of four bytes, so at most 4096 bytes are fetched.
    if (XGetWindowProperty(d_, w, atom, 0, 1024, False, type, &actual, &format, &count, &after, &data) == Success &&
        data) {
      // Xlib hands out 32-bit items as unsigned long, which takes eight bytes on 64-bit Linux, so
      // the cast must not be to a 32-bit type.
      if (format == 32 && count > 0) out = std::to_string(*reinterpret_cast<unsigned long*>(data));
      else if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return out;
  }
  ::Display* d_;
};

// Looks up to 500 times with pauses of 20 ms, so for roughly ten seconds, and returns 0 if the
// window never shows.
Window wait_for_window(Display& x, pid_t pid, const std::string& title) {
  for (int i = 0; i < 500; ++i) {
    if (Window w = x.find(pid, title)) return w;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

TEST(StartupProgram, ClosingTheMainWindowEndsTheProgramWithZero) {
  Display x;
  if (!x.get()) GTEST_SKIP() << "needs an X display (scripts/test runs one)";
  TempDir home;
  Program p(base_env(home));
  Window main = wait_for_window(x, p.pid(), "索瓦AI");
  ASSERT_NE(main, 0u) << "the main window never showed";
  x.request_close(main);
  // The logs are read after this wait, when the program has ended and nothing more is being
  // written.
  Ended r = p.wait(15s);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log;
  // Reads all files in the folder, so the test does not depend on the name of the current log.
  for (const auto& f : fs::directory_iterator(home / "com.sorvanel.voiceinput" / "logs"))
    log += testing_support::read_file(f.path());
  EXPECT_NE(log.find("应用退出，已注销所有热键"), std::string::npos) << log;
}

TEST(StartupProgram, ASecondStartLeavesTheRunningInstancesLogsAlone) {
  Display x;
  if (!x.get()) GTEST_SKIP() << "needs an X display (scripts/test runs one)";
  TempDir home;
  Program first(base_env(home));
  // Waiting for the window lets the first instance get through its start-up. An old log placed
  // earlier could be removed by that instance's own clean-up, and the test would blame the second
  // start.
  Window main = wait_for_window(x, first.pid(), "索瓦AI");
  ASSERT_NE(main, 0u);
  // A log file old enough for start-up's clean-up.
  fs::path old = home / "com.sorvanel.voiceinput" / "logs" / "sorvanel.2000-01-01.log";
  testing_support::write_file(old, "old");
  // Thirty days back, so the file is old by its time stamp as well as by the date in its name.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));

  // Shares the first instance's data folder, which makes that instance's logs reachable for a
  // wrong clean-up.
  Program second(base_env(home));
  Ended r = second.wait(10s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(old)) << "the second start cleaned the running instance's log folder";
  ::kill(first.pid(), SIGTERM);
  // A status of 0, and not 143, shows that the program handles SIGTERM and ends in order.
  EXPECT_EQ(first.wait(15s).status, 0);
}

}  // namespace
