#pragma once
// Handing a file or an address to the desktop's default application for its type (a file manager
// for a folder, the browser for a web page).
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace platform {

// Opens the address with the application the desktop has for its scheme. Nothing is parsed by a
// shell. Fails with the desktop's reason, which may be empty when it gave none.
lib::Status<std::string> open_uri_with_default_application(std::string_view uri);

// The file URI of an absolute path ("file:///..." with the path's bytes percent-encoded as
// needed). Fails with the reason, which may be empty when none was given.
lib::Result<std::string, std::string> file_uri(const std::filesystem::path& absolute);

}  // namespace platform
