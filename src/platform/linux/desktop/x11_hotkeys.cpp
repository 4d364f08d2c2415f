/*
 * Turns shortcut text into a keysym and modifier flags, maps these to a keycode and the server's
 * own modifier bits, and grabs that combination on the root window once per mix of lock keys.
 * Grabbed key events come back through a GDK filter, which looks the combination up among the
 * registrations and calls its handler. Work on the display needs bind() first, which attaches to
 * GDK's display and fixes the owning thread. The press and release paths share a map of keys now
 * down, which tells repeats from new presses and pairs each release with its press.
 */
#include "platform/linux/desktop/x11_hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro would hide lib::Status

#include <algorithm>
#include <cctype>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "lib/logging.h"

namespace platform::x11 {
namespace {

const logging::Logger kLog{"platform::hotkeys"};

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values that
  // non-ASCII bytes may have as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<unsigned> modifier_flag(const std::string& name) {
  if (name == "ctrl" || name == "control") return kModCtrl;
  if (name == "alt" || name == "option") return kModAlt;
  if (name == "shift") return kModShift;
  if (name == "super" || name == "cmd" || name == "command" || name == "meta") return kModSuper;
  return std::nullopt;
}

std::optional<KeySym> key_symbol(const std::string& name) {
  if (name.size() == 1) {
    char c = name[0];
    // Letter and digit keysyms are consecutive, so 'c' gives XK_a + 2, which is XK_c.
    if (c >= 'a' && c <= 'z') return XK_a + (c - 'a');
    if (c >= '0' && c <= '9') return XK_0 + (c - '0');
    return std::nullopt;
  }
  // The size limit leaves at most two digits, so std::stoi cannot overflow; a lone "f" was already
  // taken as a letter. "f12" gives XK_F1 + 11.
  if (name[0] == 'f' && name.size() <= 3 && std::all_of(name.begin() + 1, name.end(), ::isdigit)) {
    int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
    return std::nullopt;
  }
  static const std::map<std::string, KeySym> kNamed = {
      {"space", XK_space},       {"enter", XK_Return},         {"return", XK_Return},
      {"escape", XK_Escape},     {"esc", XK_Escape},           {"backspace", XK_BackSpace},
      {"tab", XK_Tab},           {"up", XK_Up},                {"arrowup", XK_Up},
      {"down", XK_Down},         {"arrowdown", XK_Down},       {"left", XK_Left},
      {"arrowleft", XK_Left},    {"right", XK_Right},          {"arrowright", XK_Right},
      {"home", XK_Home},         {"end", XK_End},              {"pageup", XK_Page_Up},
      {"pagedown", XK_Page_Down}, {"insert", XK_Insert},       {"delete", XK_Delete},
      {"del", XK_Delete},
  };
  if (auto it = kNamed.find(name); it != kNamed.end()) return it->second;
  return std::nullopt;
}

// Which X modifier bits stand for Alt, Super and the lock keys on this server's keymap.
struct ModifierBits {
  unsigned alt = Mod1Mask;
  unsigned super = Mod4Mask;
  unsigned num_lock = Mod2Mask;
  unsigned scroll_lock = 0;
};

// The map holds eight rows of max_keypermod keycodes, and the row number is the modifier's bit
// number: a key in row 3 gives 1 << 3, which is Mod1Mask. For Alt, Super and Num Lock the first
// row found wins; a key found in no row keeps its default.
ModifierBits read_modifier_bits(Display* d) {
  ModifierBits bits;
  XModifierKeymap* map = XGetModifierMapping(d);
  if (map == nullptr) return bits;
  bool have_alt = false, have_super = false, have_num = false;
  for (int mod = 0; mod < 8; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      KeyCode kc = map->modifiermap[mod * map->max_keypermod + k];
      if (kc == 0) continue;
      KeySym sym = XkbKeycodeToKeysym(d, kc, 0, 0);
      unsigned mask = 1u << mod;
      if (sym == XK_Num_Lock && !have_num) bits.num_lock = mask, have_num = true;
      else if (sym == XK_Scroll_Lock) bits.scroll_lock = mask;
      else if ((sym == XK_Alt_L || sym == XK_Alt_R) && !have_alt) bits.alt = mask, have_alt = true;
      else if ((sym == XK_Super_L || sym == XK_Super_R) && !have_super) bits.super = mask, have_super = true;
    }
  }
  XFreeModifiermap(map);
  return bits;
}

class X11Shortcuts final : public GlobalShortcuts {
 public:
  X11Shortcuts() = default;
  ~X11Shortcuts() override {
    if (gdk_display_ == nullptr) return;
    // The filter holds a raw pointer to this object, so it goes first; the display reference goes
    // last because ungrabbing still needs it.
    gdk_window_remove_filter(root_window_, &X11Shortcuts::filter, this);
    (void)unregister_all();
    g_object_unref(gdk_display_);
  }

  lib::Status<std::string> register_shortcut(const std::string& shortcut, Handler handler) override {
    if (auto r = bind(); !r) return r;
    auto parsed = parse_shortcut(shortcut);
    if (!parsed) return lib::fail(parsed.error());
    auto combo = to_combo(*parsed);
    if (!combo) return lib::fail(combo.error());
    // Compared by key and modifiers, not by text: "Cmd+A" is refused when "super+a" is registered.
    if (auto it = registered_.find(*combo); it != registered_.end())
      return lib::fail("热键已注册: " + it->second.text);

    // X reports a refused grab asynchronously. The trap collects the error, and popping it waits
    // for the server's answer, so the result covers all the grabs below.
    gdk_x11_display_error_trap_push(gdk_display_);
    // A passive grab matches the modifier state exactly, so without a grab per lock mask the
    // shortcut would stop working while Caps Lock or Num Lock is on.
    for (unsigned locks : lock_masks_)
      XGrabKey(display_, combo->keycode, combo->mods | locks, root_, False, GrabModeAsync, GrabModeAsync);
    int error = gdk_x11_display_error_trap_pop(gdk_display_);
    if (error != 0) {
      // Some of the variants may have been granted: give them back, keeping the others' grabs.
      ungrab(*combo);
      if (error == BadAccess) return lib::fail(shortcut + " 已被其他程序占用");
      return lib::fail("X 服务器拒绝抓取按键 " + shortcut + "（错误码 " + std::to_string(error) + "）");
    }
    // Stored only after every grab succeeded, so a failed registration leaves no entry behind.
    registered_[*combo] = Entry{shortcut, std::move(handler)};
    return lib::Unit{};
  }

  lib::Status<std::string> unregister(const std::string& shortcut) override {
    if (gdk_display_ == nullptr) return lib::Unit{};  // nothing was ever registered
    if (auto r = bind(); !r) return r;
    auto parsed = parse_shortcut(shortcut);
    if (!parsed) return lib::Unit{};  // never registered
    auto combo = to_combo(*parsed);
    if (!combo) return lib::Unit{};
    if (registered_.erase(*combo) == 0) return lib::Unit{};
    // An entry left here would make on_press swallow the key's next press as a repeat.
    std::erase_if(held_, [&](const auto& h) { return h.second == *combo; });
    ungrab(*combo);
    return lib::Unit{};
  }

  lib::Status<std::string> unregister_all() override {
    if (gdk_display_ == nullptr) return lib::Unit{};
    if (auto r = bind(); !r) return r;
    auto all = std::move(registered_);
    registered_.clear();
    held_.clear();
    for (const auto& [combo, entry] : all) ungrab(combo);
    return lib::Unit{};
  }

  // Answers from our own table without asking the server. Before the first bind, or for text that
  // cannot be parsed or mapped to a key, the answer is false rather than an error.
  bool is_registered(const std::string& shortcut) override {
    if (gdk_display_ == nullptr || !bind()) return false;
    auto parsed = parse_shortcut(shortcut);
    if (!parsed) return false;
    auto combo = to_combo(*parsed);
    return combo && registered_.count(*combo) != 0;
  }

 private:
  struct Combo {
    KeyCode keycode = 0;
    unsigned mods = 0;  // X modifier bits, without the lock keys
    auto operator<=>(const Combo&) const = default;
  };
  struct Entry {
    std::string text;
    Handler handler;
  };

  // Attaches to GDK's display on first use: the facility is made before GTK opens the display.
  lib::Status<std::string> bind() {
    // The tables have no lock; this thread check is what keeps their use to one thread.
    if (gdk_display_ != nullptr) {
      if (std::this_thread::get_id() != owner_) return lib::fail(std::string("全局热键只能在主线程上操作"));
      return lib::Unit{};
    }
    GdkDisplay* gd = gdk_display_get_default();
    if (gd == nullptr || !GDK_IS_X11_DISPLAY(gd)) return lib::fail(std::string("全局热键需要 X11 显示"));
    // A non-null pointer also marks the object as bound. It is set only after the checks above, so
    // a failed attempt can be repeated later.
    gdk_display_ = GDK_DISPLAY(g_object_ref(gd));
    display_ = gdk_x11_display_get_xdisplay(gd);
    root_ = DefaultRootWindow(display_);
    owner_ = std::this_thread::get_id();
    bits_ = read_modifier_bits(display_);
    // A held key then repeats as presses alone, so a press while the key is down is a repeat.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    if (!supported) kLog.warn("X 服务器不支持可检测的自动重复，按住热键可能重复触发");
    // Builds every mix of the lock bits, each extra bit doubling the list: {0, 2} with Num Lock at
    // 16 becomes {0, 2, 16, 18}. A Scroll Lock bit of 0 means it has no modifier and adds nothing.
    lock_masks_ = {0u, unsigned(LockMask)};
    for (unsigned extra : {bits_.num_lock, bits_.scroll_lock}) {
      if (extra == 0 || extra == LockMask) continue;
      // Collected apart, because growing lock_masks_ while looping over it would invalidate the
      // loop.
      std::vector<unsigned> more;
      for (unsigned m : lock_masks_) more.push_back(m | extra);
      lock_masks_.insert(lock_masks_.end(), more.begin(), more.end());
    }
    root_window_ = gdk_screen_get_root_window(gdk_display_get_default_screen(gdk_display_));
    gdk_window_add_filter(root_window_, &X11Shortcuts::filter, this);
    return lib::Unit{};
  }

  // Needs a bound display and bits_ already read. With Alt on Mod1, Ctrl+Alt becomes 4 | 8 = 12.
  lib::Result<Combo, std::string> to_combo(const ParsedShortcut& p) const {
    KeyCode kc = XKeysymToKeycode(display_, p.keysym);
    if (kc == 0) {
      const char* name = XKeysymToString(p.keysym);
      return lib::fail(std::string("当前键盘布局中没有按键 ") + (name ? name : "?"));
    }
    unsigned mods = 0;
    if (p.modifiers & kModCtrl) mods |= ControlMask;
    if (p.modifiers & kModShift) mods |= ShiftMask;
    if (p.modifiers & kModAlt) mods |= bits_.alt;
    if (p.modifiers & kModSuper) mods |= bits_.super;
    return Combo{kc, mods};
  }

  void ungrab(const Combo& combo) {
    gdk_x11_display_error_trap_push(gdk_display_);
    for (unsigned locks : lock_masks_) XUngrabKey(display_, combo.keycode, combo.mods | locks, root_);
    // Sent now: the key is free for other programs once we return.
    XSync(display_, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_);
  }

  // Reduces an event's state to the form stored in Combo, dropping pointer buttons and lock keys.
  // Ctrl with Caps Lock and Num Lock on is 4 | 2 | 16 = 22, which becomes 4 when Num Lock is Mod2.
  unsigned relevant_mods(unsigned state) const {
    unsigned all = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
    return state & all & ~(bits_.num_lock | bits_.scroll_lock);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    auto* ev = static_cast<XEvent*>(native);
    if (ev->type == KeyPress) return self->on_press(ev->xkey);
    if (ev->type == KeyRelease) return self->on_release(ev->xkey);
    return GDK_FILTER_CONTINUE;
  }

  GdkFilterReturn on_press(const XKeyEvent& key) {
    if (key.window != root_) return GDK_FILTER_CONTINUE;
    KeyCode kc = static_cast<KeyCode>(key.keycode);
    if (held_.count(kc) != 0) return GDK_FILTER_REMOVE;  // auto-repeat of a held shortcut
    auto it = registered_.find(Combo{kc, relevant_mods(key.state)});
    if (it == registered_.end()) return GDK_FILTER_CONTINUE;
    // Recorded before the handler runs, so that a handler which unregisters the shortcut removes
    // this entry too.
    held_[kc] = it->first;
    // Copies: the handler may unregister its own shortcut.
    auto text = it->second.text;
    auto handler = it->second.handler;
    if (handler) handler(text, ShortcutState::Pressed);
    return GDK_FILTER_REMOVE;
  }

  // Matches by keycode alone and takes the combination remembered at the press: the user may let
  // go of Ctrl before the key, and the release's state would then no longer match.
  GdkFilterReturn on_release(const XKeyEvent& key) {
    if (key.window != root_) return GDK_FILTER_CONTINUE;
    auto held = held_.find(static_cast<KeyCode>(key.keycode));
    if (held == held_.end()) return GDK_FILTER_CONTINUE;
    Combo combo = held->second;
    // Erased before the handler is called, since the handler may itself change held_.
    held_.erase(held);
    auto it = registered_.find(combo);
    if (it == registered_.end()) return GDK_FILTER_REMOVE;
    auto text = it->second.text;
    auto handler = it->second.handler;
    if (handler) handler(text, ShortcutState::Released);
    return GDK_FILTER_REMOVE;
  }

  GdkDisplay* gdk_display_ = nullptr;  // null until bound
  Display* display_ = nullptr;
  ::Window root_ = 0;
  GdkWindow* root_window_ = nullptr;  // owned by GDK
  std::thread::id owner_;
  ModifierBits bits_;
  std::vector<unsigned> lock_masks_;
  std::map<Combo, Entry> registered_;
  std::map<KeyCode, Combo> held_;  // shortcuts whose key is down, by key
};

}  // namespace

// Splits at each "+" and treats the last part as the key. "Ctrl+Shift+F5" gives the flags 1 | 4 =
// 5 and XK_F5. Spaces are not trimmed, so "Ctrl + A" is refused; a repeated modifier changes
// nothing.
lib::Result<ParsedShortcut, std::string> parse_shortcut(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto plus = text.find('+', start);
    parts.push_back(lower(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  ParsedShortcut out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto flag = modifier_flag(parts[i]);
    if (!flag) return lib::fail("无法识别的修饰键: " + std::string(parts[i].empty() ? "(空)" : parts[i]));
    out.modifiers |= *flag;
  }
  const std::string& key = parts.back();
  // Reached by empty text and by a trailing "+", as in "Ctrl+"; the next check refuses modifiers
  // alone, as in "Ctrl+Shift".
  if (key.empty()) return lib::fail("热键缺少按键: " + std::string(text));
  if (modifier_flag(key)) return lib::fail("热键缺少按键: " + std::string(text));
  auto sym = key_symbol(key);
  // Quotes the key in its original case. Without a "+", rfind gives npos, and npos + 1 wraps to 0,
  // so the whole text is quoted.
  if (!sym) return lib::fail("无法识别的按键: " + std::string(text.substr(text.rfind('+') + 1)));
  out.keysym = *sym;
  return out;
}

std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts() { return std::make_unique<X11Shortcuts>(); }

}  // namespace platform::x11
