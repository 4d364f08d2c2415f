#pragma once
// Where the program's files live. On Linux the roaming and the local application-data folders
// are both $XDG_DATA_HOME (default ~/.local/share).
#include <filesystem>
#include <optional>
#include <system_error>

#include "lib/error.h"

namespace platform {

// The running executable's own path.
lib::Result<std::filesystem::path, std::error_code> executable_path();
// Folder of the running executable, when it can be determined.
std::optional<std::filesystem::path> executable_folder();
std::optional<std::filesystem::path> roaming_data_folder();
std::optional<std::filesystem::path> local_data_folder();
// The system's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_folder();

}  // namespace platform
