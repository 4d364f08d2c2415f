/*
 * Names, writes and reads back the WAV recordings kept in a folder beside the executable.
 * write_new_wav puts the wav_header bytes and the samples into a temporary file and gives it a
 * final name only when it is complete, never replacing a recording that has the name. For reading,
 * resolve_recording turns a path into a real one inside the folder, and read_whole_file then
 * checks the opened file again and reads it up to a size limit. The functions share no state, so
 * the folder and names pass between them as arguments.
 */
#include "core/db/recordings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "lib/files.h"
#include "lib/uuid.h"

namespace core::db::recordings {
namespace fs = std::filesystem;

lib::Result<fs::path> folder() {
  std::error_code ec;
  // The link names the running binary, so the result does not depend on the working directory.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return lib::fail("无法获取应用路径: " + lib::os_error_text(ec));
  if (!exe.has_parent_path()) return lib::fail("无法获取应用目录");
  return exe.parent_path() / "recordings";
}

lib::Result<fs::path> ensure_folder() {
  auto dir = folder();
  if (!dir) return dir;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return lib::fail(lib::os_error_text(ec));
  return dir;
}

// The fields below add up to 44 bytes, which the array must hold, as neither helper checks `at`
// against its end.
std::array<uint8_t, kWavHeaderSize> wav_header(uint32_t data_bytes) {
  std::array<uint8_t, kWavHeaderSize> h{};
  std::size_t at = 0;
  auto tag = [&](const char* four) {
    std::memcpy(h.data() + at, four, 4);
    at += 4;
  };
  // Lowest byte first, as RIFF wants on any host: 16000 is 0x3E80 and is written 80 3E 00 00.
  auto le = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h[at++] = static_cast<uint8_t>(v >> (8 * i));
  };
  tag("RIFF");
  // The RIFF size leaves out its own tag and length field: 44 - 8 = 36 bytes of header plus the
  // samples. One second of sound, 32000 bytes, gives 32036.
  le(data_bytes + 36, 4);
  tag("WAVE");
  tag("fmt ");
  le(16, 4);     // format chunk size
  le(1, 2);      // PCM
  le(1, 2);      // channels
  le(16000, 4);  // samples per second
  le(32000, 4);  // bytes per second
  le(2, 2);      // bytes per frame
  le(16, 2);     // bits per sample
  tag("data");
  le(data_bytes, 4);
  return h;
}

// Keeps only ASCII letters, digits, "_" and "-" from the first 8 bytes, so no path separator or
// dot gets into a file name. "ab/12-cdef" is cut to "ab/12-cd" and becomes "ab12-cd". The result
// may be shorter than 8 or empty.
std::string session_id_part(std::string_view id) {
  std::size_t cut = std::min<std::size_t>(id.size(), 8);
  // Back off over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && cut < id.size() && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;
  std::string out;
  for (char c : id.substr(0, cut)) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) out += c;
  }
  return out;
}

// Fixed-width fields, largest unit first, make names sort by time. Two recordings of one second
// with the same id part get the same stem; write_new_wav then tells them apart by a number.
std::string file_stem(const std::tm& t, std::string_view session_id) {
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}_{}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, session_id_part(session_id));
}

namespace {
// Writes every byte, retrying short writes and interruptions; errno on failure.
int write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so it is reported as EIO instead of looping for ever.
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Moves `from` to `to` unless `to` exists (EEXIST then). File systems without the no-replace
// rename get a hard link and an unlink, which refuse an existing name just the same.
int move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // Only these codes mean that the no-replace rename is not supported. Others, EEXIST among them,
  // go back to the caller as they are.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // Link first, unlink second: in between the file has both names, never none.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}
}  // namespace

lib::Result<fs::path> write_new_wav(const fs::path& dir, const std::string& stem, const std::vector<uint8_t>& pcm) {
  // In the target folder itself, so that the later rename stays within one file system.
  fs::path tmp = dir / fmt::format(".{}.wav.{}.tmp", stem, lib::new_uuid_v4());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return lib::fail(lib::os_error_text(errno));
  auto header = wav_header(static_cast<uint32_t>(pcm.size()));
  int err = write_all(fd, header.data(), header.size());
  if (err == 0) err = write_all(fd, pcm.data(), pcm.size());
  if (err == 0 && ::fsync(fd) != 0) err = errno;  // complete on disk before it takes its name
  // Closes after a failed write too, but keeps the first error.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return lib::fail(lib::os_error_text(err));
  }
  // Tries "stem.wav", then "stem_2.wav" up to "stem_1000.wav". Only a taken name leads to the next
  // try, as another number would not cure any other error.
  for (int n = 1; n <= 1000; ++n) {
    fs::path target = dir / (n == 1 ? stem + ".wav" : fmt::format("{}_{}.wav", stem, n));
    err = move_no_replace(tmp, target);
    if (err == 0) return target;
    if (err != EEXIST) break;
  }
  ::unlink(tmp.c_str());
  return lib::fail(lib::os_error_text(err));
}

lib::Result<fs::path> resolve_recording(const fs::path& dir, const std::string& path) {
  std::error_code ec;
  // Both sides are made canonical, so links and ".." are resolved before the comparison.
  fs::path root = fs::canonical(dir, ec);
  if (ec) return lib::fail(fmt::format("不在录音文件夹中: {}", path));
  fs::path target = fs::canonical(fs::path(path), ec);
  if (ec) return lib::fail(lib::os_error_text(ec));
  const std::string& r = root.native();
  const std::string& t = target.native();
  // The "/" after the prefix matters: with the root "/a/rec", the path "/a/rec2/x.wav" has the
  // same first 6 characters but a "2" next, and is refused. The folder itself fails the length
  // test.
  bool inside = t.size() > r.size() + 1 && t.compare(0, r.size(), r) == 0 && t[r.size()] == '/';
  if (!inside) return lib::fail(fmt::format("不在录音文件夹中: {}", path));
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0) return lib::fail(lib::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return lib::fail(fmt::format("不是普通文件: {}", path));
  return target;
}

lib::Result<std::string> read_whole_file(const fs::path& path, std::uint64_t max_bytes) {
  // No following a link swapped in since the check, and no blocking on a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return lib::fail(lib::os_error_text(errno));
  struct stat st{};
  // Asks the open descriptor, not the path, so the type and size belong to the very file that is
  // read.
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return lib::fail(lib::os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return lib::fail(fmt::format("不是普通文件: {}", path.native()));
  }
  auto too_large = [&](double bytes) {
    return fmt::format("文件过大 ({:.1f} MB，上限 {} MB)", bytes / 1048576.0, max_bytes / 1048576);
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return lib::fail(too_large(static_cast<double>(st.st_size)));
  }
  // A file that grows while it is read is cut off at the bound all the same.
  auto content = lib::read_to_end(fd, static_cast<std::size_t>(st.st_size), static_cast<std::size_t>(max_bytes));
  ::close(fd);
  // The true size is unknown here, so the message shows one byte over the limit.
  if (!content && content.error() == std::errc::file_too_large) return lib::fail(too_large(static_cast<double>(max_bytes) + 1));
  if (!content) return lib::fail(lib::os_error_text(content.error().value()));
  return std::move(*content);
}

}  // namespace core::db::recordings
