#pragma once
// Reading whole files with plain system calls, so that a failure is the system's own reason
// (a folder reads as "Is a directory", not as an empty file).
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include "lib/error.h"

namespace lib {

// Everything left to read from an open descriptor, interrupted reads retried; the descriptor
// stays open. `size_hint` (the expected size, if known) only saves reallocations. More than
// `max_bytes` fails with std::errc::file_too_large once that much has been read.
Result<std::string, std::error_code> read_to_end(int fd, std::size_t size_hint = 0,
                                                 std::size_t max_bytes = static_cast<std::size_t>(-1));

// The whole content of a file.
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace lib
