#pragma once
// The GTK clipboard of the default display, and GLib main-loop timers.
#include "platform/clipboard.h"

namespace platform::gtk {

// Fails when GTK has no default display (GTK not initialised, or no display).
lib::Result<std::shared_ptr<Clipboard>, std::string> make_gtk_clipboard();

}  // namespace platform::gtk
