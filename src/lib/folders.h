#pragma once
// Where the program's files live. On Linux the roaming and the local application-data folders
// are both $XDG_DATA_HOME (default ~/.local/share).
#include <filesystem>
#include <optional>

namespace lib {

// The product's reverse-domain identifier; per-user folders of the shell are named after it.
inline constexpr const char* kAppIdentifier = "com.sorvanel.voiceinput";
inline constexpr const char* kProductName = "Sorvanel";
inline constexpr const char* kProductWord = "sorvanel";

// Folder of the running executable, when it can be determined.
std::optional<std::filesystem::path> executable_folder();
std::optional<std::filesystem::path> roaming_data_folder();
std::optional<std::filesystem::path> local_data_folder();
std::filesystem::path temp_folder();

}  // namespace lib
