/*
 * Reads a descriptor to its end in 64 KiB steps; the path version opens the file, runs that loop
 * and closes the descriptor itself.
 */
#include "lib/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lib {
namespace {
std::error_code last_error() { return {errno, std::system_category()}; }
}  // namespace

Result<std::string, std::error_code> read_to_end(int fd, std::size_t size_hint, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(size_hint, max_bytes));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      // Subtracting avoids an overflowing sum, as out never exceeds max_bytes: with a limit of 10
      // and 8 held, a read of 3 fails.
      if (static_cast<std::size_t>(got) > max_bytes - out.size()) return fail(std::make_error_code(std::errc::file_too_large));
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return out;
    } else if (errno != EINTR) {
      return fail(last_error());
    }
  }
}

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_error());
  auto content = read_to_end(fd);
  ::close(fd);
  return content;
}

}  // namespace lib
