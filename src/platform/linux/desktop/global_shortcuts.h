#pragma once
// The desktop's global shortcuts (X11 key grabs on the root window).
#include <memory>

#include "platform/app.h"

namespace platform::gtk {

std::unique_ptr<GlobalShortcuts> make_global_shortcuts();

}  // namespace platform::gtk
