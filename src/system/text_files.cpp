#include "system/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "lib/folders.h"
#include "lib/text.h"

namespace sys::text_files {
namespace fs = std::filesystem;

namespace {

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  TempFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  int close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }
  void keep() { path_.clear(); }

 private:
  int fd_;
  fs::path path_;
};

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

}  // namespace

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

fs::path prompt_debug_log_path() {
  auto base = lib::local_data_folder();
  if (!base) return fs::path("prompt_debug.json");
  fs::path folder = *base / lib::kAppIdentifier;
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder / "prompt_debug.json";
}

lib::Status<std::string> replace_file(const fs::path& path, std::string_view content) {
  struct stat existing {};
  bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (exists && S_ISLNK(existing.st_mode)) return lib::fail(std::string("目标是符号链接，拒绝写入"));
  if (exists && S_ISDIR(existing.st_mode)) return lib::fail(os_error_text(EISDIR));
  if (path.filename().empty()) return lib::fail(os_error_text(EISDIR));

  // The temporary file lives in the same folder, so the rename replaces the file in one step.
  int fd = -1;
  fs::path temp;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = path;
    temp.replace_filename("." + path.filename().string() + "." + random_suffix() + ".tmp");
    // Mode 0666 less the umask, as a plain create would give; an existing file keeps its own.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return lib::fail(os_error_text(errno));
  }
  if (fd < 0) return lib::fail(os_error_text(EEXIST));
  TempFile file(fd, temp);
  if (exists) (void)::fchmod(fd, existing.st_mode & 07777);

  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return lib::fail(os_error_text(errno));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return lib::fail(os_error_text(errno));
  if (file.close() != 0) return lib::fail(os_error_text(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return lib::fail(os_error_text(errno));
  file.keep();
  return lib::Unit{};
}

lib::Result<std::optional<std::string>, std::string> read_text_if_present(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lib::fail(os_error_text(errno));
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return lib::fail(os_error_text(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!lib::is_valid_utf8(text)) return lib::fail(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(text));
}

lib::Result<bool, std::string> remove_if_present(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (::unlink(path.c_str()) != 0) return lib::fail(os_error_text(errno));
  return true;
}

}  // namespace sys::text_files
