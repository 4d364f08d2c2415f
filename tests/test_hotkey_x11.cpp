// Global hotkeys on a real X server: key grabs on the root window, presses read on the GTK main
// loop, lock keys, a held key, a key another program holds. xdotool plays the user's keyboard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/system.h"
#include "helpers/desktop_test_support.h"
#include "platform/linux/desktop/x11_hotkeys.h"
#include "system/hotkey.h"

// Last: Xlib's macros (Status, None, Bool) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace {

using namespace std::chrono_literals;
using desktop_test::CapturedLog;
using desktop_test::pump_for;
using desktop_test::RecordingApp;
using desktop_test::run_pumping;
using platform::x11::ParsedShortcut;
using platform::x11::parse_shortcut;
using testing::Contains;
using testing::HasSubstr;

// Every accepted text must give an exact keysym and modifier mask, every refused one an exact
// message. Names match in either letter case, and a letter gives its lower-case keysym: "A"
// becomes XK_a with no modifiers, so a capital letter does not imply Shift.
TEST(ParseShortcut, ReadsThePagesShortcutTexts) {
  using namespace platform::x11;
  struct Case {
    const char* text;
    ParsedShortcut expected;
  };
  const Case cases[] = {
      {"F11", {XK_F11, 0}},
      {"f11", {XK_F11, 0}},
      {"F1", {XK_F1, 0}},
      {"F24", {XK_F24, 0}},
      {"A", {XK_a, 0}},
      {"Ctrl+Alt+R", {XK_r, kModCtrl | kModAlt}},
      {"ctrl+Shift+5", {XK_5, kModCtrl | kModShift}},
      {"Shift+F5", {XK_F5, kModShift}},
      {"Ctrl+Space", {XK_space, kModCtrl}},
      {"Alt+Enter", {XK_Return, kModAlt}},
      {"Escape", {XK_Escape, 0}},
      {"Backspace", {XK_BackSpace, 0}},
      {"Tab", {XK_Tab, 0}},
      {"Ctrl+Up", {XK_Up, kModCtrl}},
      {"Down", {XK_Down, 0}},
      {"Left", {XK_Left, 0}},
      {"Right", {XK_Right, 0}},
      {"Home", {XK_Home, 0}},
      {"End", {XK_End, 0}},
      {"PageUp", {XK_Page_Up, 0}},
      {"PageDown", {XK_Page_Down, 0}},
      {"Insert", {XK_Insert, 0}},
      {"Delete", {XK_Delete, 0}},
      {"cmd+alt+K", {XK_k, kModSuper | kModAlt}},
      {"CONTROL+A", {XK_a, kModCtrl}},
  };
  for (const auto& c : cases) {
    auto r = parse_shortcut(c.text);
    // This has to be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  struct Bad {
    const char* text;
    const char* error;
  };
  // Refused key names keep the spelling they were typed in, while refused modifiers come back in
  // lower case ("Hyper" gives hyper). Text that ends in '+' and text made of modifiers alone both
  // count as lacking a key, and an empty modifier, as in "+A", is shown as (空).
  const Bad bad[] = {
      {"Ctrl+Foo", "无法识别的按键: Foo"},
      {"Not Set", "无法识别的按键: Not Set"},
      {"未设置", "无法识别的按键: 未设置"},
      {"F25", "无法识别的按键: F25"},
      {"Ctrl+", "热键缺少按键: Ctrl+"},
      {"Ctrl+Alt", "热键缺少按键: Ctrl+Alt"},
      {"Hyper+A", "无法识别的修饰键: hyper"},
      {"A+B", "无法识别的修饰键: a"},
      {"+A", "无法识别的修饰键: (空)"},
  };
  for (const auto& b : bad) {
    auto r = parse_shortcut(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error(), b.error) << b.text;
  }
}

class X11Hotkeys : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_DISPLAY();
    if (!desktop_test::have_program("xdotool")) {
      // A missing tool fails the run in CI, where a skip could pass unnoticed, and only skips the
      // test elsewhere. Both macros return from SetUp, so app_ stays null.
      if (desktop_test::in_ci()) FAIL() << "xdotool is not installed";
      GTEST_SKIP() << "xdotool is not installed";
    }
    app_ = std::make_unique<RecordingApp>(platform::x11::make_x11_global_shortcuts());
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp skipped or failed, so app_ may be null here.
    if (app_) (void)app_->shortcuts().unregister_all();
  }
  // Plays keys and lets the loop read what arrives.
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    // The loop has to turn while xdotool runs, because presses are read on it. The further 150 ms
    // lets late events arrive, which also gives weight to the checks that expect no event.
    ASSERT_EQ(run_pumping(args), 0);
    pump_for(150ms);
  }
  // Returns all events since the test began, since nothing clears the list between presses. The
  // payloads come as JSON text, so one comparison covers count, order and content.
  std::vector<std::string> triggered() {
    std::vector<std::string> out;
    for (const auto& e : app_->events) {
      EXPECT_EQ(e.name, "hotkey-triggered");
      out.push_back(e.payload.dump());
    }
    return out;
  }
  std::unique_ptr<RecordingApp> app_;
};

TEST_F(X11Hotkeys, OnePressGivesExactlyOneEventWithTheActionAndTheShortcut) {
  CapturedLog log;
  auto answer = commands::register_hotkey(*app_, "F11", "toggle_recording");
  ASSERT_TRUE(answer.ok()) << answer.error();
  xdotool({"key", "F11"});
  EXPECT_EQ(triggered(), std::vector<std::string>{R"({"action":"toggle_recording","shortcut":"F11"})"});
  EXPECT_THAT(log.lines(), Contains("system::hotkey: 热键触发: F11"));
  EXPECT_EQ(commands::is_hotkey_registered(*app_, "F11").value(), true);

  // F10 is not registered and Shift+F11 is a different combination from F11, so the count stays at
  // the one event from above.
  xdotool({"key", "F10"});
  xdotool({"key", "shift+F11"});
  EXPECT_EQ(app_->events.size(), 1u);
}

TEST_F(X11Hotkeys, AKeyHeldDownFiresOnceDespiteTheServersAutoRepeat) {
  ASSERT_TRUE(commands::register_hotkey(*app_, "F11", "toggle_recording").ok());
  // Xvfb repeats a held key after 660 ms, then 25 times a second.
  xdotool({"keydown", "F11"});
  // With the 150 ms inside xdotool() the key is down for about 1450 ms. That is 790 ms past the
  // repeat delay, or roughly 19 repeats at 40 ms each, none of which may fire.
  pump_for(1300ms);
  xdotool({"keyup", "F11"});
  EXPECT_EQ(app_->events.size(), 1u);
  // The release must end the suppression, so a second real press counts again.
  xdotool({"key", "F11"});
  EXPECT_EQ(app_->events.size(), 2u);
}

TEST_F(X11Hotkeys, LockKeysDoNotHideAPress) {
  ASSERT_TRUE(commands::register_hotkey(*app_, "Ctrl+Alt+R", "toggle_bubble").ok());
  // X counts lock keys as modifiers and matches a grab's modifiers exactly, so a grab for
  // Ctrl+Alt+R alone would miss presses made under a lock. The three presses run with no lock,
  // with Num Lock, and with Num Lock and Caps Lock together.
  xdotool({"key", "ctrl+alt+r"});
  xdotool({"key", "Num_Lock"});
  xdotool({"key", "ctrl+alt+r"});
  xdotool({"key", "Caps_Lock"});
  xdotool({"key", "ctrl+alt+r"});
  xdotool({"key", "Num_Lock", "Caps_Lock"});  // both off again
  // With one or both modifiers missing nothing may fire, so the expected list holds three entries.
  xdotool({"key", "r"});
  xdotool({"key", "ctrl+r"});
  EXPECT_EQ(triggered(), std::vector<std::string>(3, R"({"action":"toggle_bubble","shortcut":"Ctrl+Alt+R"})"));
}

TEST_F(X11Hotkeys, AKeyAnotherProgramHoldsIsRefusedAndFreeOnceItLetsGo) {
  // A second connection is another client to the X server, so it can stand for another program
  // inside this process.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode f11 = XKeysymToKeycode(other, XK_F11);
  XGrabKey(other, f11, 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  // Xlib buffers requests. Without this sync the registration below could reach the server before
  // the grab does.
  XSync(other, False);

  auto refused = commands::register_hotkey(*app_, "F11", "toggle_recording");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "注册热键失败: F11 已被其他程序占用");
  EXPECT_EQ(commands::is_hotkey_registered(*app_, "F11").value(), false);

  XCloseDisplay(other);  // its grabs go with it
  ASSERT_TRUE(commands::register_hotkey(*app_, "F11", "toggle_recording").ok());
  xdotool({"key", "F11"});
  EXPECT_EQ(app_->events.size(), 1u);
}

TEST_F(X11Hotkeys, UnregisteredAndUnknownShortcuts) {
  auto unknown = commands::register_hotkey(*app_, "Ctrl+Foo", "toggle_recording");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "注册热键失败: 无法识别的按键: Foo");
  EXPECT_EQ(commands::is_hotkey_registered(*app_, "Ctrl+Foo").value(), false);
  // Unregistering succeeds even for text that cannot be parsed.
  EXPECT_TRUE(commands::unregister_hotkey(*app_, "Ctrl+Foo").ok());

  ASSERT_TRUE(commands::register_hotkey(*app_, "F11", "toggle_recording").ok());
  // The facility compares key combinations, so another spelling of F11 is the same one.
  auto twice = commands::register_hotkey(*app_, "f11", "toggle_bubble");
  ASSERT_FALSE(twice.ok());
  EXPECT_THAT(twice.error(), HasSubstr("注册热键失败: "));
  ASSERT_TRUE(commands::unregister_hotkey(*app_, "F11").ok());
  // The silence also shows that the refused "f11" attempt left no toggle_bubble binding behind.
  xdotool({"key", "F11"});
  EXPECT_TRUE(app_->events.empty());

  // After unregistering everything, another program may take the key.
  ASSERT_TRUE(commands::register_hotkey(*app_, "F11", "toggle_recording").ok());
  ASSERT_TRUE(sys::hotkey::unregister_all_shortcuts(*app_).ok());
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // Static because an Xlib error handler is a plain function pointer: the lambda can capture
  // nothing, yet it can reach a static variable.
  static bool refused = false;
  // Xlib's default handler ends the process on an error. BadAccess is the server's answer when
  // another client already holds the same grab.
  auto* old = XSetErrorHandler([](Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) refused = true;
    return 0;
  });
  XGrabKey(other, XKeysymToKeycode(other, XK_F11), 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  // Grab errors arrive asynchronously, so the sync must come before the old handler is put back.
  XSync(other, False);
  XSetErrorHandler(old);
  EXPECT_FALSE(refused);
  XCloseDisplay(other);
}

}  // namespace
