#pragma once
// Files through the system's own calls, where the standard library cannot say what we need: a
// failure is the system's own reason (a folder reads as "Is a directory", not as an empty file),
// a file is written whole before it takes its name, and a link is not followed where that matters.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "lib/error.h"

namespace platform {

// An open file of the system, closed when the object goes.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int native) : native_(native) {}
  FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    std::swap(native_, other.native_);
    return *this;
  }
  ~FileHandle() { close(); }
  int native() const { return native_; }
  explicit operator bool() const { return native_ >= 0; }
  // Closes it now; the system's error, if closing failed.
  std::error_code close();

 private:
  int native_ = -1;
};

// ---- reading

// A file open for reading; closed when the object goes.
class ReadOnlyFile {
 public:
  struct Options {
    bool follow_links = true;  // false: a link at the path fails the open (ELOOP)
    bool nonblocking = false;  // true: a FIFO does not hold the open up waiting for a writer
  };
  static lib::Result<ReadOnlyFile, std::error_code> open(const std::filesystem::path& path, Options options);
  static lib::Result<ReadOnlyFile, std::error_code> open(const std::filesystem::path& path) { return open(path, {}); }

  // What the open file is (not what the path names now).
  struct Info {
    bool regular = false;
    std::uint64_t size = 0;
  };
  lib::Result<Info, std::error_code> info() const;

  // Everything left to read, interrupted reads retried. `size_hint` (the expected size, if known)
  // only saves reallocations. More than `max_bytes` fails with std::errc::file_too_large once
  // that much has been read.
  lib::Result<std::string, std::error_code> read_to_end(
      std::size_t size_hint = 0, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

 private:
  explicit ReadOnlyFile(FileHandle handle) : handle_(std::move(handle)) {}
  FileHandle handle_;
};

// The whole content of a file.
lib::Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// ---- appending

// A file written at its end only, created (rw-r--r--) when missing. Each write goes out in one
// call of the system, so lines from several writers are never interleaved.
class AppendFile {
 public:
  static lib::Result<AppendFile, std::error_code> open(const std::filesystem::path& path);
  // Writes every byte (short writes and interruptions retried); the count written.
  lib::Result<std::size_t, std::error_code> write(std::string_view bytes);

 private:
  explicit AppendFile(FileHandle handle) : handle_(std::move(handle)) {}
  FileHandle handle_;
};

// ---- writing whole files

// What a failed step of a PendingFile was about: the system's error and the file it concerned
// (the temporary file, or the target of the final rename).
struct FileError {
  std::error_code code;
  std::filesystem::path path;
};

// A file written whole before it takes its name: the bytes go to a new temporary file in the
// target's folder, are flushed to disk, and the file is then renamed into place, so that a reader
// sees the old content or the new one, never a part, and a failure leaves the old file whole.
// A temporary file that never took its name is removed when the object goes.
class PendingFile {
 public:
  struct Options {
    unsigned mode = 0666;     // permissions of the new file, less the process's umask
    bool exact_mode = false;  // the permissions exactly as given, whatever the umask
  };
  // A new temporary file ".<name>.<random>.tmp" in `folder`, never one that exists already and
  // never through a link.
  static lib::Result<PendingFile, FileError> create(const std::filesystem::path& folder, std::string_view name,
                                                    Options options);
  static lib::Result<PendingFile, FileError> create(const std::filesystem::path& folder, std::string_view name) {
    return create(folder, name, {});
  }
  PendingFile(PendingFile&& other) noexcept
      : handle_(std::move(other.handle_)), path_(std::exchange(other.path_, {})) {}
  PendingFile& operator=(PendingFile&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(path_, other.path_);
    return *this;
  }
  ~PendingFile();

  // Gives the file these permissions (a replacement keeps those of the file it replaces).
  lib::Status<FileError> set_mode(unsigned mode);
  lib::Status<FileError> write(std::string_view bytes);
  // Flushes the bytes to disk and closes the file; done by the two below when not done yet.
  lib::Status<FileError> finish();
  // Renames the file over `target`, replacing whatever file is there.
  lib::Status<FileError> replace(const std::filesystem::path& target);
  // Gives the file the name `target` only when nothing has it: fails with
  // std::errc::file_exists otherwise, and the file may then try another name.
  lib::Status<FileError> place_new(const std::filesystem::path& target);

  const std::filesystem::path& path() const { return path_; }

 private:
  PendingFile(FileHandle handle, std::filesystem::path path) : handle_(std::move(handle)), path_(std::move(path)) {}
  lib::Status<FileError> failed(std::error_code code) const;
  FileHandle handle_;
  std::filesystem::path path_;  // empty once it took its name
};

// ---- other file operations

// One version of a file: a replaced file has another number, a rewritten one another size or time
// of its last change.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of what the path names (links followed).
lib::Result<FileStamp, std::error_code> file_stamp(const std::filesystem::path& path);

// The size the system gives for what the path names (links followed), whatever kind of file.
lib::Result<std::uint64_t, std::error_code> file_size(const std::filesystem::path& path);

// Deletes the file at the path (never a folder: that fails with EISDIR); false when nothing can
// be found there (a dangling link counts as nothing).
lib::Result<bool, std::error_code> remove_file(const std::filesystem::path& path);

// A new folder "<prefix>XXXXXX" in the system's temporary folder that only this user may enter.
lib::Result<std::filesystem::path, std::error_code> make_private_temp_folder(std::string_view prefix);

// ---- the process's standard input

// Reads what is available of the standard input, waiting for at least one byte; 0 at its end.
lib::Result<std::size_t, std::error_code> read_standard_input(char* buffer, std::size_t size);

}  // namespace platform
