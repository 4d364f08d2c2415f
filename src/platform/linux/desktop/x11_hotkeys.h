#pragma once
// Global shortcuts on X11: passive key grabs on the root window of GDK's own X connection, read
// through a GDK filter so that presses arrive on the GTK main thread.
#include <memory>
#include <string>
#include <string_view>

#include "platform/app.h"

namespace platform::x11 {

// Modifier flags of a parsed shortcut text.
enum ShortcutModifier : unsigned {
  kModCtrl = 1u << 0,
  kModAlt = 1u << 1,
  kModShift = 1u << 2,
  kModSuper = 1u << 3,
};

struct ParsedShortcut {
  unsigned long keysym = 0;  // an X KeySym
  unsigned modifiers = 0;    // ShortcutModifier flags
  bool operator==(const ParsedShortcut&) const = default;
};

// Reads a shortcut text as the page writes it: modifiers ("Ctrl", "Alt", "Shift"; also
// "Control", "Option", "Super", "Cmd", "Command", "Meta"; any case) and one key joined by "+".
// Keys: A-Z, 0-9, F1-F24, Space, Enter, Escape, Backspace, Tab, Up, Down, Left, Right, Home,
// End, PageUp, PageDown, Insert, Delete (any case; a few common aliases). The error text says why
// the text is refused.
lib::Result<ParsedShortcut, std::string> parse_shortcut(std::string_view text);

// The shortcut facility of a GTK process on an X11 display. It attaches to GDK's display on its
// first use, which must come after GTK is initialised, on the GTK main thread; every later use
// must come from that thread. Without an X11 display every registration fails with the reason.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts();

}  // namespace platform::x11
