/*
 * Chooses the X11 implementation as the provider of the desktop's global shortcuts.
 */
#include "platform/linux/desktop/global_shortcuts.h"

#include "platform/linux/desktop/x11_hotkeys.h"

namespace platform::gtk {

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() { return x11::make_x11_global_shortcuts(); }

}  // namespace platform::gtk
