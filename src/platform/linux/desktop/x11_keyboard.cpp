/*
 * Sends synthetic key events through XTest on a connection that the factory opens and the
 * simulator then owns and closes. Each key is looked up in the current keyboard mapping, sent, and
 * remembered as held until its release has been sent.
 */
#include "platform/linux/desktop/x11_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro would hide lib::Status

#include <set>

namespace platform::x11 {
namespace {

class XTestSimulator final : public KeySimulator {
 public:
  explicit XTestSimulator(Display* display) : display_(display) {}
  ~XTestSimulator() override {
    // Never leave a key down behind us, whatever failed on the way.
    for (KeyCode kc : held_) XTestFakeKeyEvent(display_, kc, False, CurrentTime);
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  // The key counts as held only once Xlib has accepted the event. XSync then waits until the
  // server has processed it, so the press has taken effect before the caller goes on.
  lib::Status<std::string> press(Key key) override {
    auto kc = keycode(key);
    if (!kc) return lib::fail(kc.error());
    if (!XTestFakeKeyEvent(display_, *kc, True, CurrentTime)) return lib::fail(std::string("XTest 拒绝了按键事件"));
    held_.insert(*kc);
    XSync(display_, False);
    return lib::Unit{};
  }

  lib::Status<std::string> release(Key key) override {
    auto kc = keycode(key);
    if (!kc) return lib::fail(kc.error());
    if (!XTestFakeKeyEvent(display_, *kc, False, CurrentTime)) return lib::fail(std::string("XTest 拒绝了按键事件"));
    held_.erase(*kc);
    XSync(display_, False);
    return lib::Unit{};
  }

  // If the release fails, the key stays in held_ and the destructor tries again to lift it.
  lib::Status<std::string> click(Key key) override {
    if (auto r = press(key); !r) return r;
    return release(key);
  }

 private:
  lib::Result<KeyCode, std::string> keycode(Key key) const {
    KeySym sym = key == Key::Control ? XK_Control_L : XK_v;
    KeyCode kc = XKeysymToKeycode(display_, sym);
    if (kc == 0) return lib::fail(std::string("当前键盘布局中没有按键 ") + XKeysymToString(sym));
    return kc;
  }

  Display* display_;
  std::set<KeyCode> held_;
};

}  // namespace

lib::Result<std::unique_ptr<KeySimulator>, std::string> create_xtest_simulator(const char* display_name) {
  Display* d = XOpenDisplay(display_name);
  if (d == nullptr) {
    // XDisplayName(nullptr) gives the value of DISPLAY, or an empty string when it is unset.
    const char* name = display_name ? display_name : XDisplayName(nullptr);
    return lib::fail(std::string("无法连接 X 显示 ") + (name && *name ? name : "(未设置 DISPLAY)"));
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    // No simulator owns the connection yet, so it must be closed here.
    XCloseDisplay(d);
    return lib::fail(std::string("X 服务器没有 XTest 扩展"));
  }
  return std::unique_ptr<KeySimulator>(new XTestSimulator(d));
}

}  // namespace platform::x11

namespace platform {
lib::Result<std::unique_ptr<KeySimulator>, std::string> create_key_simulator() {
  return x11::create_xtest_simulator();
}
}  // namespace platform
