#pragma once
// Text files the page has us keep: the prompt debug log in our data folder, and exported
// transcripts at a place the user chose. Contents are stored exactly as given.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace sys::text_files {

// <local data>/<app identifier>/prompt_debug.json, creating the folder on the way (a failure to
// create is left to the write to report); the bare relative name without a data folder.
std::filesystem::path prompt_debug_log_path();

// Replaces the file's whole content: written to a temporary file beside it and renamed over it,
// so a failure leaves the old file whole. Never writes through a symbolic link at `path`; missing
// folders are not created. The error is the system's description.
lib::Status<std::string> replace_file(const std::filesystem::path& path, std::string_view content);

// The file's text; none when nothing is at the path. Fails on a read error or bytes that are
// not UTF-8.
lib::Result<std::optional<std::string>, std::string> read_text_if_present(const std::filesystem::path& path);

// Deletes the file; false when nothing was there.
lib::Result<bool, std::string> remove_if_present(const std::filesystem::path& path);

}  // namespace sys::text_files
