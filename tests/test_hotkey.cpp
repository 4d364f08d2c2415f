// Global hotkeys without a display: the shortcut text's normal form, registration with its
// action, the "hotkey-triggered" payload, the commands' answers and their hand-over to the event
// loop, and start-up's registration of the stored hotkeys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/system.h"
#include "helpers/app_test_support.h"
#include "app/shell_reactions.h"
#include "system/hotkey.h"

namespace {

using desktop_test::CapturedLog;
using desktop_test::RecordingApp;
using sys::hotkey::normalize_shortcut;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Shows that the renaming works on plain substrings and not on the parts between plus signs:
// "controlcontrol" becomes "ctrlctrl". The first letter's case is carried over, so "Control" gives
// "Ctrl" and "control" gives "ctrl".
TEST(NormalizeShortcut, TrimsDropsBlanksAndRenamesModifiers) {
  struct Case {
    const char* given;
    const char* expected;
  };
  // Ordinary spaces vanish everywhere, but a tab or an ideographic space is removed just at the
  // ends. "Ctrl\t+A" therefore stays as it is, while the same tab in front of the text would be
  // trimmed.
  const Case cases[] = {
      {"F11", "F11"},
      {"  Ctrl + Shift + A  ", "Ctrl+Shift+A"},
      {" control + alt + r", "ctrl+alt+r"},
      {"Control+Option+Command+K", "Ctrl+Alt+Cmd+K"},
      {"command+option+x", "cmd+alt+x"},
      {"CONTROL+A", "CONTROL+A"},               // capitals are left alone
      {"Shift+ctrl+F5", "Shift+ctrl+F5"},        // order and case as given
      {"\u3000Ctrl+A\u3000", "Ctrl+A"},          // ideographic spaces at the ends
      {"\t\n Ctrl+B \r\n", "Ctrl+B"},
      {"\u00a0F2\u2003", "F2"},                  // no-break and em space at the ends
      {"Ctrl+\u3000A", "Ctrl+\u3000A"},          // other white space inside stays
      {"Ctrl\t+A", "Ctrl\t+A"},
      {"controlcontrol", "ctrlctrl"},
      {"Controlcontrol", "Ctrlctrl"},
  };
  for (const auto& c : cases) {
    auto r = normalize_shortcut(c.given);
    ASSERT_TRUE(r.ok()) << c.given;
    EXPECT_EQ(*r, c.expected) << "given: " << c.given;
  }
  // Texts made up of white space are empty after trimming, and get the same error as a text that
  // was empty from the start.
  for (const char* empty : {"", "   ", "\u3000\u3000", " \t\u3000\n"}) {
    auto r = normalize_shortcut(empty);
    ASSERT_FALSE(r.ok()) << empty;
    EXPECT_EQ(r.error(), "热键不能为空");
  }
}

// Runs the commands against an in-memory shortcut facility and an app that records the events it
// is asked to send, so a key press can be simulated and its effects read back.
class Hotkeys : public testing::Test {
 protected:
  Hotkeys() {
    auto facility = std::make_unique<platform::HeadlessShortcuts>();
    // The pointer is taken before ownership moves to the app. It stays valid as long as app_
    // lives, and it gives the tests access to press, which goes beyond the general facility
    // interface.
    keys_ = facility.get();
    app_ = std::make_unique<RecordingApp>(std::move(facility));
  }
  RecordingApp& app() { return *app_; }
  platform::HeadlessShortcuts& keys() { return *keys_; }

  std::unique_ptr<RecordingApp> app_;
  platform::HeadlessShortcuts* keys_;
  CapturedLog log_;
};

// Registers with untidy spelling and expects the normal form everywhere after that: in the
// facility, the event payload, the log and the later query.
TEST_F(Hotkeys, APressSendsTheNormalisedShortcutAndTheActionAndAReleaseNothing) {
  auto answer = commands::register_hotkey(app(), " control + Shift + A ", "toggle_recording");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), nullptr);
  EXPECT_TRUE(keys().is_registered("ctrl+Shift+A"));

  ASSERT_TRUE(keys().press("ctrl+Shift+A"));  // a press and then a release
  // The simulated press delivers both a press and a release to the handler. One event proves that
  // the release is ignored.
  ASSERT_EQ(app().events.size(), 1u);
  EXPECT_EQ(app().events[0].name, "hotkey-triggered");
  // Comparing the serialised text fixes the names and the order of the two payload keys as the
  // pages receive them.
  EXPECT_EQ(app().events[0].payload.dump(), R"({"action":"toggle_recording","shortcut":"ctrl+Shift+A"})");
  EXPECT_THAT(log_.lines(), ElementsAre("system::hotkey: 热键已注册: ctrl+Shift+A -> toggle_recording",
                                        "system::hotkey: 热键触发: ctrl+Shift+A"));

  // The query normalises too.
  auto query = commands::is_hotkey_registered(app(), "control+Shift+A");
  ASSERT_TRUE(query.ok());
  EXPECT_EQ(query.value(), true);
}

// The action is not checked against a list of known names. Chinese text and quotation marks must
// come back exactly as they were registered.
TEST_F(Hotkeys, AnyActionTextIsKeptAndSentBack) {
  ASSERT_TRUE(commands::register_hotkey(app(), "F9", "某个动作 \"x\"").ok());
  keys().press("F9");
  ASSERT_EQ(app().events.size(), 1u);
  EXPECT_EQ(app().events[0].payload["action"], "某个动作 \"x\"");
}

TEST_F(Hotkeys, OnlyPressesOfTheRecordingHotkeyCallTheRecordingHook) {
  int calls = 0;
  // The hook is set without naming an app, so it is shared state and not part of this fixture. It
  // captures a local counter by reference and must be cleared before the test ends.
  sys::hotkey::set_recording_hotkey_hook([&] { ++calls; });
  ASSERT_TRUE(commands::register_hotkey(app(), "F11", "toggle_recording").ok());
  ASSERT_TRUE(commands::register_hotkey(app(), "F9", "toggle_bubble").ok());
  keys().press("F9");
  EXPECT_EQ(calls, 0);
  keys().press("F11");  // a press and a release: one call
  keys().press("F11");
  EXPECT_EQ(calls, 2);
  // One press of F9 and two of F11 give three events: the hook comes in addition to the event and
  // does not replace it.
  EXPECT_EQ(app().events.size(), 3u);  // the pages hear of every press as before
  // Clearing the hook must leave the hotkey working. The next press reaches a handler with no hook
  // to call, and the counter stays at 2.
  sys::hotkey::set_recording_hotkey_hook(nullptr);
  keys().press("F11");
  EXPECT_EQ(calls, 2);
}

// All three commands normalise first, so each returns the same error before anything is
// registered, removed or looked up. The empty log confirms that no later step ran.
TEST_F(Hotkeys, AnEmptyShortcutIsRefusedByAllThreeCommandsBeforeTheFacility) {
  for (const char* empty : {"", "   ", "\u3000"}) {
    auto reg = commands::register_hotkey(app(), empty, "toggle_recording");
    auto unreg = commands::unregister_hotkey(app(), empty);
    auto query = commands::is_hotkey_registered(app(), empty);
    ASSERT_FALSE(reg.ok());
    ASSERT_FALSE(unreg.ok());
    ASSERT_FALSE(query.ok());
    EXPECT_EQ(reg.error(), "热键不能为空");
    EXPECT_EQ(unreg.error(), "热键不能为空");
    EXPECT_EQ(query.error(), "热键不能为空");
  }
  EXPECT_FALSE(keys().is_registered(""));
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(Hotkeys, ARefusedRegistrationKeepsTheExistingHandlerAndAction) {
  ASSERT_TRUE(commands::register_hotkey(app(), "F11", "toggle_recording").ok());
  // The extra spaces disappear in normalisation, so this is a second registration of F11 and is
  // refused. The press below must still send the first action, which shows that the new one was
  // not stored before the refusal.
  auto again = commands::register_hotkey(app(), " F11 ", "toggle_bubble");
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again.error(), testing::StartsWith("注册热键失败: "));
  EXPECT_THAT(again.error(), HasSubstr("F11"));

  keys().press("F11");
  ASSERT_EQ(app().events.size(), 1u);
  EXPECT_EQ(app().events[0].payload["action"], "toggle_recording");
  // The log names an action just after a successful registration, so the refused one must not
  // appear there.
  EXPECT_THAT(log_.lines(), testing::Not(Contains(HasSubstr("toggle_bubble"))));
}

TEST_F(Hotkeys, UnregisterSkipsAShortcutThatIsNotRegisteredAndRemovesOneThatIs) {
  // Removing a shortcut that is not registered counts as success and answers null, leaving just a
  // log line that it was skipped.
  auto skipped = commands::unregister_hotkey(app(), " Ctrl + Q ");
  ASSERT_TRUE(skipped.ok());
  EXPECT_EQ(skipped.value(), nullptr);

  ASSERT_TRUE(commands::register_hotkey(app(), "F11", "toggle_recording").ok());
  ASSERT_TRUE(commands::unregister_hotkey(app(), "F11").ok());
  EXPECT_FALSE(keys().is_registered("F11"));
  // A press of an unregistered shortcut reports false and sends no event, so the handler is gone
  // along with the entry.
  EXPECT_FALSE(keys().press("F11"));
  EXPECT_TRUE(app().events.empty());

  ASSERT_TRUE(commands::register_hotkey(app(), "F8", "toggle_recording").ok());
  ASSERT_TRUE(commands::register_hotkey(app(), "F9", "toggle_bubble").ok());
  ASSERT_TRUE(sys::hotkey::unregister_all_shortcuts(app()).ok());
  // F11 was removed before the other two were added; it is asked about again to show that clearing
  // everything leaves it unregistered.
  for (const char* s : {"F8", "F9", "F11"}) EXPECT_EQ(commands::is_hotkey_registered(app(), s).value(), false);

  // Checks the complete log in order. Removing everything writes one line in total, not one for
  // each shortcut.
  EXPECT_THAT(log_.lines(), ElementsAre("system::hotkey: 热键未注册，跳过注销: Ctrl+Q",
                                        "system::hotkey: 热键已注册: F11 -> toggle_recording",
                                        "system::hotkey: 热键已注销: F11",
                                        "system::hotkey: 热键已注册: F8 -> toggle_recording",
                                        "system::hotkey: 热键已注册: F9 -> toggle_bubble",
                                        "system::hotkey: 所有热键已注销"));
}

// A facility that refuses everything, as a system would.
class RefusingShortcuts final : public platform::GlobalShortcuts {
 public:
  lib::Status<std::string> register_shortcut(const std::string&, Handler) override { return lib::fail("taken"); }
  lib::Status<std::string> unregister(const std::string&) override { return lib::fail("busy"); }
  lib::Status<std::string> unregister_all() override { return lib::fail("busy"); }
  // Claims that every shortcut is registered. Otherwise the unregister command would take its skip
  // path and succeed without reaching the refusal being tested.
  bool is_registered(const std::string&) override { return true; }
};

// Each operation puts its own prefix before the facility's reason and changes nothing else, so
// "taken" becomes "注册热键失败: taken".
TEST(HotkeyFailures, TheFacilitysRefusalsCarryTheirPrefixes) {
  RecordingApp app(std::make_unique<RefusingShortcuts>());
  EXPECT_EQ(commands::register_hotkey(app, "F11", "toggle_recording").error(), "注册热键失败: taken");
  EXPECT_EQ(commands::unregister_hotkey(app, "F11").error(), "注销热键失败: busy");
  EXPECT_EQ(sys::hotkey::unregister_all_shortcuts(app).error(), "注销所有热键失败: busy");
}

// Tells two failures apart: the app refusing the task, whose text is passed on unchanged, and the
// app accepting the task but dropping it unrun, which the waiting command must notice instead of
// hanging.
TEST(HotkeyHandOver, AFailedHandOverAnswersTheShellsTextAndADroppedTaskTheChannelsEnd) {
  RecordingApp app;
  app.hand_over = RecordingApp::HandOver::Fail;
  EXPECT_EQ(commands::register_hotkey(app, "F11", "toggle_recording").error(), "事件循环已停止");
  EXPECT_EQ(commands::is_hotkey_registered(app, "F11").error(), "事件循环已停止");

  app.hand_over = RecordingApp::HandOver::Drop;
  for (auto answer : {commands::register_hotkey(app, "F11", "toggle_recording"),
                      commands::unregister_hotkey(app, "F11"), commands::is_hotkey_registered(app, "F11")}) {
    ASSERT_FALSE(answer.ok());
    EXPECT_THAT(answer.error(), testing::StartsWith("主线程执行失败: "));
    // The wording of the reason is left open; the check just requires that some text follows the
    // prefix.
    EXPECT_GT(answer.error().size(), std::string("主线程执行失败: ").size());
  }
  // In neither mode did the task run, so nothing may have been registered.
  EXPECT_FALSE(app.shortcuts().is_registered("F11"));
}

TEST(HotkeyHandOver, FromAnotherThreadTheCommandWaitsForTheLoopsAnswer) {
  // A loop stand-in on this thread; the command runs on a second one and waits.
  class QueueApp final : public platform::App {
   public:
    std::shared_ptr<platform::Window> window(std::string_view) override { return nullptr; }
    platform::GlobalShortcuts& shortcuts() override { return keys; }
    void emit(std::string_view, const nlohmann::json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
    // Called from the command's thread while the test thread collects tasks, hence the lock. It
    // just stores the task; running it is left to the loop below.
    lib::Status<std::string> run_on_main_thread(std::function<void()> task) override {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
      return lib::Unit{};
    }
    void request_exit(int) override {}
    bool is_chosen_save_path(const std::filesystem::path&) const override { return false; }
    platform::HeadlessShortcuts keys;
    std::mutex mutex;
    std::vector<std::function<void()>> tasks;
  } app;
  std::optional<commands::Answer> answer;
  std::thread caller([&] { answer = commands::register_hotkey(app, "F4", "toggle_bubble"); });
  // Plays the event loop for up to 5000 rounds with a pause of 1 ms, about five seconds or
  // somewhat more. It stops after the first batch, since the command needs a single task to be
  // run.
  for (int i = 0; i < 5000; ++i) {
    std::vector<std::function<void()>> run;
    {
      // The tasks are swapped out under the lock and run after it is released. A task that handed
      // over another one would otherwise lock the same mutex twice on one thread.
      std::lock_guard lock(app.mutex);
      run.swap(app.tasks);
    }
    for (auto& t : run) t();
    if (!run.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The answer is written on the other thread, so it may be read just after the join.
  caller.join();
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_TRUE(app.keys.is_registered("F4"));
}

TEST(StartupHotkeys, TheStoredHotkeysAreRegisteredWithTheirActionsAndFailuresOnlyLogged) {
  CapturedLog log;
  auto facility = std::make_unique<platform::HeadlessShortcuts>();
  auto* keys = facility.get();
  RecordingApp app(std::move(facility));
  // The first entry is the recording hotkey and the second the bubble hotkey. The empty first one
  // must fail without stopping the second, and the function that registers a shortcut is passed in
  // as an argument.
  app::register_startup_hotkeys(app, {"", std::string("Ctrl+Alt+B")}, sys::hotkey::register_shortcut);
  EXPECT_FALSE(keys->is_registered(""));
  ASSERT_TRUE(keys->press("Ctrl+Alt+B"));
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].payload.dump(), R"({"action":"toggle_bubble","shortcut":"Ctrl+Alt+B"})");
  // The log line carries the reason for the failure in brackets, so an unusable stored hotkey can
  // be recognised although start-up itself goes on.
  EXPECT_THAT(log.lines(), Contains("lib: 录音热键注册失败（热键不能为空），将跳过该热键"));
  EXPECT_THAT(log.lines(), Contains("system::hotkey: 热键已注册: Ctrl+Alt+B -> toggle_bubble"));
}

}  // namespace
