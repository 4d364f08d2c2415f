/*
 * Builds WAV files from raw samples, places them under unused names and reads them back within a
 * size limit. For writing, ensure_folder supplies the directory, file_stem the base name, and
 * write_new_wav joins header and samples. For reading, resolve_recording turns a given path into a
 * checked one, which then goes to read_whole_file. Nothing is kept between calls; failures come
 * back as texts.
 */
#include "core/recordings/recordings.h"

#include <cstring>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/folders.h"

namespace core::recordings {
namespace fs = std::filesystem;

lib::Result<fs::path> folder() {
  auto exe = platform::executable_path();
  if (!exe) return lib::fail("无法获取应用路径: " + lib::os_error_text(exe.error()));
  if (!exe->has_parent_path()) return lib::fail("无法获取应用目录");
  return exe->parent_path() / "recordings";
}

lib::Result<fs::path> ensure_folder() {
  auto dir = folder();
  if (!dir) return dir;
  std::error_code ec;
  // A folder that already exists is no error here, so this can run before each write.
  fs::create_directories(*dir, ec);
  if (ec) return lib::fail(lib::os_error_text(ec));
  return dir;
}

std::array<uint8_t, kWavHeaderSize> wav_header(uint32_t data_bytes) {
  std::array<uint8_t, kWavHeaderSize> h{};
  std::size_t at = 0;
  // Both helpers append at the shared offset, so the order of the calls below is the file layout.
  // Their sizes must add up to kWavHeaderSize.
  auto tag = [&](const char* four) {
    std::memcpy(h.data() + at, four, 4);
    at += 4;
  };
  auto le = [&](uint32_t v, int bytes) {
    // Lowest byte first: 16000 is 0x3E80 and is stored as 80 3E 00 00.
    for (int i = 0; i < bytes; ++i) h[at++] = static_cast<uint8_t>(v >> (8 * i));
  };
  tag("RIFF");
  // This size leaves out the first 8 bytes of the file, hence 44 - 8 = 36. One second of sound,
  // 32000 bytes, gives 32036.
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

// The cut comes before the filter, so dropped characters are not made up for by later ones:
// "ab/cd.ef12" is cut to "ab/cd.ef" and yields "abcdef". The result can be empty.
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

std::string file_stem(const std::tm& t, std::string_view session_id) {
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 202501.
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}_{}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, session_id_part(session_id));
}

lib::Result<fs::path> write_new_wav(const fs::path& dir, const std::string& stem, const std::vector<uint8_t>& pcm) {
  auto file = platform::PendingFile::create(dir, stem + ".wav");
  if (!file) return lib::fail(lib::os_error_text(file.error().code));
  auto header = wav_header(static_cast<uint32_t>(pcm.size()));
  auto bytes = [](const auto& v) { return std::string_view(reinterpret_cast<const char*>(v.data()), v.size()); };
  lib::Status<platform::FileError> written = file->write(bytes(header));
  // Each step runs only if the one before succeeded, so the first error is the one reported.
  if (written) written = file->write(bytes(pcm));
  if (written) written = file->finish();
  if (!written) return lib::fail(lib::os_error_text(written.error().code));
  // Tries "stem.wav", then "stem_2.wav" up to "stem_1000.wav". Only a taken name leads to the next
  // try; any other error ends the loop at once.
  for (int n = 1; n <= 1000; ++n) {
    fs::path target = dir / (n == 1 ? stem + ".wav" : fmt::format("{}_{}.wav", stem, n));
    auto placed = file->place_new(target);
    if (placed) return target;
    if (placed.error().code != std::errc::file_exists) return lib::fail(lib::os_error_text(placed.error().code));
  }
  return lib::fail(lib::os_error_text(std::make_error_code(std::errc::file_exists)));
}

lib::Result<fs::path> resolve_recording(const fs::path& dir, const std::string& path) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec) return lib::fail(fmt::format("不在录音文件夹中: {}", path));
  // Both paths are made canonical before they are compared, so ".." and links cannot hide where
  // the target lies. A relative path starts from the working directory, not from dir.
  fs::path target = fs::canonical(fs::path(path), ec);
  if (ec) return lib::fail(lib::os_error_text(ec));
  const std::string& r = root.native();
  const std::string& t = target.native();
  // The slash test keeps out siblings sharing the prefix: for root "/a/rec", "/a/rec2/x.wav"
  // matches six characters but has '2' where '/' is needed. The length test refuses the folder
  // itself.
  bool inside = t.size() > r.size() + 1 && t.compare(0, r.size(), r) == 0 && t[r.size()] == '/';
  if (!inside) return lib::fail(fmt::format("不在录音文件夹中: {}", path));
  auto status = fs::status(target, ec);
  if (ec) return lib::fail(lib::os_error_text(ec));
  if (!fs::is_regular_file(status)) return lib::fail(fmt::format("不是普通文件: {}", path));
  return target;
}

lib::Result<std::string> read_whole_file(const fs::path& path, std::uint64_t max_bytes) {
  // No following a link swapped in since the check, and no blocking on a FIFO.
  auto file = platform::ReadOnlyFile::open(path, {.follow_links = false, .nonblocking = true});
  if (!file) return lib::fail(lib::os_error_text(file.error()));
  auto info = file->info();
  if (!info) return lib::fail(lib::os_error_text(info.error()));
  // The type is checked again on the opened file, since the path may name something else by now.
  if (!info->regular) return lib::fail(fmt::format("不是普通文件: {}", path.native()));
  auto too_large = [&](double bytes) {
    return fmt::format("文件过大 ({:.1f} MB，上限 {} MB)", bytes / 1048576.0, max_bytes / 1048576);
  };
  if (info->size > max_bytes) return lib::fail(too_large(static_cast<double>(info->size)));
  // A file that grows while it is read is cut off at the bound all the same.
  auto content = file->read_to_end(static_cast<std::size_t>(info->size), static_cast<std::size_t>(max_bytes));
  // The real size is unknown at this point, so the text uses the smallest size over the limit.
  if (!content && content.error() == std::errc::file_too_large) return lib::fail(too_large(static_cast<double>(max_bytes) + 1));
  if (!content) return lib::fail(lib::os_error_text(content.error()));
  return std::move(*content);
}

}  // namespace core::recordings
