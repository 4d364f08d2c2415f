/*
 * Finds the path of the debug log and replaces, reads and removes small text files, turning system
 * errors into message text. Writing goes through a temporary file and a rename.
 */
#include "system/text_files.h"

#include "lib/error.h"
#include "lib/product.h"
#include "lib/text.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace sys::text_files {
namespace fs = std::filesystem;

fs::path prompt_debug_log_path() {
  auto base = platform::local_data_folder();
  // Without a local data folder the result is a relative path, which resolves against the current
  // directory.
  if (!base) return fs::path("prompt_debug.json");
  fs::path folder = *base / lib::kAppIdentifier;
  std::error_code ec;
  // The error is ignored here; a folder that could not be made shows up when the path is used.
  fs::create_directories(folder, ec);
  return folder / "prompt_debug.json";
}

lib::Status<std::string> replace_file(const fs::path& path, std::string_view content) {
  std::error_code ec;
  // Looks at the link itself, not its target, so a link is recognised even when it points nowhere.
  fs::file_status existing = fs::symlink_status(path, ec);
  bool exists = !ec;
  if (exists && fs::is_symlink(existing)) return lib::fail(std::string("目标是符号链接，拒绝写入"));
  if (exists && fs::is_directory(existing)) return lib::fail(lib::os_error_text(std::make_error_code(std::errc::is_a_directory)));
  // Catches paths such as "notes/", which name no file even if no such folder exists.
  if (path.filename().empty()) return lib::fail(lib::os_error_text(std::make_error_code(std::errc::is_a_directory)));

  // The temporary file lives in the same folder, so the rename replaces the file in one step. It
  // is made rw-rw-rw- less the umask, as a plain create would be; a replaced file keeps its mode.
  auto file = platform::PendingFile::create(path.parent_path(), path.filename().string());
  if (!file) return lib::fail(lib::os_error_text(file.error().code));
  // Done before the rename, so the new content does not first appear under a different mode. A
  // failure to set the mode does not stop the write.
  if (exists) (void)file->set_mode(static_cast<unsigned>(existing.permissions() & fs::perms::mask));
  auto written = file->write(content);
  if (written) written = file->replace(path);
  if (!written) return lib::fail(lib::os_error_text(written.error().code));
  return lib::Unit{};
}

lib::Result<std::optional<std::string>, std::string> read_text_if_present(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  // Any status error gives an empty optional, not just a missing file. A file that vanishes after
  // this check is reported as a read failure instead.
  if (ec) return std::optional<std::string>();
  auto text = platform::read_whole_file(path);
  if (!text) return lib::fail(lib::os_error_text(text.error()));
  if (!lib::is_valid_utf8(*text)) return lib::fail(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(text).value());
}

lib::Result<bool, std::string> remove_if_present(const fs::path& path) {
  auto removed = platform::remove_file(path);
  if (!removed) return lib::fail(lib::os_error_text(removed.error()));
  return *removed;
}

}  // namespace sys::text_files
