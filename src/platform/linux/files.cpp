// Files through POSIX calls.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "platform/folders.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to run straight after the failing call, before another call can change
// the value.
std::error_code last_error() { return {errno, std::system_category()}; }

// Writes every byte, retrying short writes and interruptions.
std::error_code write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    // A write that accepts nothing would leave `left` as it is and loop forever, so it counts as
    // an I/O error.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    // Pointer and count move together after a short write: if 4 of 10 bytes were taken, p points
    // at the fifth and 6 are left.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// Each thread seeds a generator of its own once, so no lock is needed. Padding with zeros gives a
// fixed length of 16 hex digits.
std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

}  // namespace

std::error_code FileHandle::close() {
  if (native_ < 0) return {};
  // The member becomes -1 before the close, so a second call does nothing. A failed close is not
  // tried again: Linux has already released the number, and another thread may have been given it.
  int fd = std::exchange(native_, -1);
  if (::close(fd) != 0) return last_error();
  return {};
}

// ---------------------------------------------------------------- ReadOnlyFile

lib::Result<ReadOnlyFile, std::error_code> ReadOnlyFile::open(const fs::path& path, Options options) {
  int flags = O_RDONLY | O_CLOEXEC;
  // Only the last part of the path is covered: the open fails if that is a symbolic link, while
  // links among the folders before it are still followed.
  if (!options.follow_links) flags |= O_NOFOLLOW;
  // Keeps the open from waiting, as it otherwise would on a FIFO that has no writer.
  if (options.nonblocking) flags |= O_NONBLOCK;
  FileHandle file(::open(path.c_str(), flags));
  if (!file) return lib::fail(last_error());
  return ReadOnlyFile(std::move(file));
}

lib::Result<ReadOnlyFile::Info, std::error_code> ReadOnlyFile::info() const {
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer is about the file being read even if its
  // name now belongs to another.
  if (::fstat(handle_.native(), &st) != 0) return lib::fail(last_error());
  return Info{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

// Reads up to the end of the file instead of relying on a size, since a file can grow and those in
// /proc report 0. The hint only reserves memory.
lib::Result<std::string, std::error_code> ReadOnlyFile::read_to_end(std::size_t size_hint, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(size_hint, max_bytes));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(handle_.native(), buffer, sizeof buffer);
    if (got > 0) {
      // out.size() never passes max_bytes, so the subtraction cannot wrap. With a limit of 100 and
      // 90 bytes held, 10 more are taken, while 11 more end the read with an error and no data.
      if (static_cast<std::size_t>(got) > max_bytes - out.size())
        return lib::fail(std::make_error_code(std::errc::file_too_large));
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return out;
    } else if (errno != EINTR) {
      return lib::fail(last_error());
    }
  }
}

lib::Result<std::string, std::error_code> read_whole_file(const fs::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return lib::fail(file.error());
  return file->read_to_end();
}

// ---------------------------------------------------------------- AppendFile

lib::Result<AppendFile, std::error_code> AppendFile::open(const fs::path& path) {
  // O_APPEND moves to the end of the file as part of each write, so other writers adding to it do
  // not make us overwrite their bytes.
  FileHandle file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!file) return lib::fail(last_error());
  return AppendFile(std::move(file));
}

// Short writes are continued, so a success returns the full size of `bytes`.
lib::Result<std::size_t, std::error_code> AppendFile::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(handle_.native(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return lib::fail(last_error());
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// ---------------------------------------------------------------- PendingFile

lib::Result<PendingFile, FileError> PendingFile::create(const fs::path& folder, std::string_view name,
                                                        Options options) {
  // A few names are tried: another writer may have picked the same random part.
  int fd = -1;
  fs::path temp;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // The file is made in the caller's folder because rename cannot cross file systems: the later
    // target must be on the same one. A name of "a.txt" gives ".a.txt.", 16 hex digits and ".tmp".
    temp = folder / fmt::format(".{}.{}.tmp", name, random_suffix());
    // O_EXCL refuses a name that exists, even as a link, so nobody's file is opened by mistake.
    // The umask still takes bits away from the mode here.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd < 0 && errno != EEXIST) return lib::fail(FileError{last_error(), temp});
  }
  if (fd < 0) return lib::fail(FileError{std::make_error_code(std::errc::file_exists), temp});
  // From here on `file` owns the descriptor and the name, so the return below on a failed
  // set_mode() also closes and removes the file.
  PendingFile file(FileHandle(fd), temp);
  // open() applied the umask, fchmod does not: 0666 under a umask of 022 came out as 0644, and
  // set_mode() makes it 0666.
  if (options.exact_mode) {
    if (auto r = file.set_mode(options.mode); !r) return lib::fail(r.error());
  }
  return file;
}

PendingFile::~PendingFile() {
  handle_.close();
  // The path is emptied once the file has its final name, so this removes only a file that was
  // never put in place.
  if (!path_.empty()) ::unlink(path_.c_str());
}

lib::Status<FileError> PendingFile::failed(std::error_code code) const { return lib::fail(FileError{code, path_}); }

lib::Status<FileError> PendingFile::set_mode(unsigned mode) {
  if (::fchmod(handle_.native(), static_cast<mode_t>(mode)) != 0) return failed(last_error());
  return lib::Unit{};
}

lib::Status<FileError> PendingFile::write(std::string_view bytes) {
  // finish() closes the handle, so writing after it is an error.
  if (!handle_) return failed(std::make_error_code(std::errc::bad_file_descriptor));
  if (auto ec = write_all(handle_.native(), bytes)) return failed(ec);
  return lib::Unit{};
}

lib::Status<FileError> PendingFile::finish() {
  // Lets a caller finish early: replace() and place_new() call this again, and with the handle
  // closed it does nothing.
  if (!handle_) return lib::Unit{};
  // Complete on disk before it takes its name.
  if (::fsync(handle_.native()) != 0) return failed(last_error());
  // Closed ahead of the rename, so an error that shows up only at the close still keeps the file
  // from taking its name.
  if (auto ec = handle_.close()) return failed(ec);
  return lib::Unit{};
}

lib::Status<FileError> PendingFile::replace(const fs::path& target) {
  if (auto r = finish(); !r) return r;
  // rename swaps the name in one step: whoever opens the target gets the old contents or the new,
  // never a part.
  if (::rename(path_.c_str(), target.c_str()) != 0) return lib::fail(FileError{last_error(), target});
  path_.clear();
  return lib::Unit{};
}

// Like replace(), but a target that exists is left alone and reported as an error.
lib::Status<FileError> PendingFile::place_new(const fs::path& target) {
  if (auto r = finish(); !r) return r;
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    path_.clear();
    return lib::Unit{};
  }
  int err = errno;
  // File systems without the no-replace rename get a hard link and an unlink, which refuse an
  // existing name just the same.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
    return lib::fail(FileError{std::error_code(err, std::system_category()), target});
  // The link gives the same file a second name and fails if that name is taken. Removing the
  // temporary name then leaves only the target.
  if (::link(path_.c_str(), target.c_str()) != 0) return lib::fail(FileError{last_error(), target});
  ::unlink(path_.c_str());
  path_.clear();
  return lib::Unit{};
}

// ---------------------------------------------------------------- other operations

lib::Result<FileStamp, std::error_code> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return lib::fail(last_error());
  // Device and inode tell a replaced file from one changed in place. The time is a single count of
  // nanoseconds: 2 s and 5 ns give 2000000005.
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

lib::Result<std::uint64_t, std::error_code> file_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return lib::fail(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

// True means this call removed the file, false that stat found nothing at the path.
lib::Result<bool, std::error_code> remove_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (::unlink(path.c_str()) != 0) return lib::fail(last_error());
  return true;
}

lib::Result<fs::path, std::error_code> make_private_temp_folder(std::string_view prefix) {
  // mkdtemp writes the chosen letters over the six X, so it needs a string of our own, which then
  // holds the real name.
  std::string pattern = (temp_folder() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return lib::fail(last_error());  // mode 0700
  return fs::path(pattern);
}

lib::Result<std::size_t, std::error_code> read_standard_input(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, size);
    // One successful read is enough, so the count may be below `size`; 0 is the end of the input.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return lib::fail(last_error());
  }
}

}  // namespace platform
