#pragma once
// Key presses through the XTest extension, on an X connection of the simulator's own.
#include "platform/keyboard.h"

namespace platform::x11 {

// Opens the display named by $DISPLAY (or `display_name`).
lib::Result<std::unique_ptr<KeySimulator>, std::string> create_xtest_simulator(const char* display_name = nullptr);

}  // namespace platform::x11
