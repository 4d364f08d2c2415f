#pragma once
// The application context the shell is built from: the product's identity, the "main" window,
// which windows may use the shell's operations, the embedded page and the window icon.
#include "platform/shell.h"

namespace app {

platform::AppContext build_app_context();

}  // namespace app
