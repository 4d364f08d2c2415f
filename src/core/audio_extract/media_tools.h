#pragma once
// The program's only contact with ffmpeg and ffprobe: availability and version, the supported
// file kinds, probing a media file and converting its audio into a temporary 16 kHz mono WAV.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/error.h"

namespace core::audio_extract {

inline constexpr std::array<std::string_view, 7> kAudioExtensions = {"mp3", "wav", "m4a", "flac", "ogg", "aac", "wma"};
inline constexpr std::array<std::string_view, 7> kVideoExtensions = {"mp4", "mkv", "avi", "mov", "webm", "wmv", "flv"};

// What the extraction commands answer instead of the bare not-found text when ffmpeg is missing.
inline constexpr std::string_view kFfmpegInstallHint =
    "需要安装 FFmpeg 才能处理此文件格式。\n\n请使用以下命令安装：\nsudo apt install ffmpeg";

class AudioExtractError {
 public:
  enum class Kind { FfmpegNotFound, UnsupportedFormat, FileNotFound, ExtractionFailed, Io, TimedOut };

  static AudioExtractError ffmpeg_not_found() { return {Kind::FfmpegNotFound, {}}; }
  static AudioExtractError unsupported_format(std::string ext) { return {Kind::UnsupportedFormat, std::move(ext)}; }
  static AudioExtractError file_not_found(std::string path) { return {Kind::FileNotFound, std::move(path)}; }
  static AudioExtractError extraction_failed(std::string why) { return {Kind::ExtractionFailed, std::move(why)}; }
  static AudioExtractError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  static AudioExtractError timed_out(std::string_view tool, std::chrono::milliseconds limit);

  Kind kind() const { return kind_; }
  // The text every caller shows, e.g. "文件不存在: a.mp3".
  std::string text() const;

 private:
  AudioExtractError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using ExtractResult = lib::Result<T, AudioExtractError>;

struct MediaInfo {
  std::optional<std::string> audio_codec;
  double duration_secs = 0;
  uint64_t file_size_bytes = 0;
  bool has_audio = false;
  bool has_video = false;
};

// ---- names
// The final component of a path (as the page wrote it), if it has one.
std::optional<std::string> path_file_name(std::string_view path);
// The text after the last "." of the final component; none for "name" or ".name".
std::optional<std::string> path_extension(std::string_view path);
// The extension as written for "不支持的文件格式: ..." messages, or "未知" when there is none.
std::string extension_for_message(std::string_view path);
// The final component for results, or "unknown" when there is none or it is not valid text.
std::string source_filename(std::string_view path);
bool is_supported_media_file(std::string_view path);
bool is_video_file(std::string_view path);
bool is_wav_file(std::string_view path);

// How a path the user chose is handed to ffmpeg and ffprobe: absolute and behind the "file:"
// protocol, so a name such as "-i.mp3" or "concat:a.mp3" can never read as an option or a protocol.
std::string tool_path_argument(const std::filesystem::path& path);

// True when the path's metadata can be read (it exists and can be reached).
bool path_exists(std::string_view path);

// ---- time limits
// How long a tool may run before it is killed and its command fails. Reading a file's headers
// takes a moment; converting takes at most about as long as the media plays on any disk that
// still works, so the limits only end what would otherwise never end.
struct ToolTimeLimits {
  std::chrono::milliseconds probe{60'000};  // ffprobe, and ffmpeg -version
  std::chrono::milliseconds conversion_base{120'000};
  double conversion_per_media_second = 1.0;  // plus this many seconds per second of media
  std::chrono::milliseconds conversion_unknown{30 * 60'000};  // when the duration is not known
};
ToolTimeLimits tool_time_limits();
void set_tool_time_limits(const ToolTimeLimits& limits);  // tests shorten them
// The limit of converting media of the given duration (0, negative or not finite: unknown).
std::chrono::milliseconds conversion_time_limit(double duration_secs);

// ---- tools
bool check_ffmpeg_available();
std::optional<std::string> get_ffmpeg_version();
ExtractResult<MediaInfo> probe_media_info(std::string_view path);
// False only when the file's first audio stream is already 16 kHz mono 16-bit PCM.
ExtractResult<bool> wav_needs_conversion(std::string_view path);

// A folder of the system temporary folder that only this user can enter (0700), made for one
// call and removed with everything in it when the object goes, so two calls never share a file.
class PrivateTempFolder {
 public:
  static lib::Result<PrivateTempFolder, std::error_code> create();
  PrivateTempFolder(PrivateTempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateTempFolder& operator=(PrivateTempFolder&& other) noexcept;
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  ~PrivateTempFolder();

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now; the error of the first thing that could not be removed.
  std::error_code remove();

 private:
  explicit PrivateTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The temporary 16 kHz mono 16-bit WAV that extract_audio_to_wav makes, in a folder of its own.
class ExtractWav {
 public:
  ExtractWav(PrivateTempFolder folder, std::filesystem::path file) : folder_(std::move(folder)), file_(std::move(file)) {}
  const std::filesystem::path& path() const { return file_; }
  // Deletes the file and its folder (also done, silently, when the object goes).
  std::error_code remove() { return folder_.remove(); }

 private:
  PrivateTempFolder folder_;
  std::filesystem::path file_;
};

// `duration_secs` sets the conversion's time limit; without it the file is probed for it first.
ExtractResult<ExtractWav> extract_audio_to_wav(std::string_view input, std::optional<double> duration_secs = std::nullopt);

// A 16 kHz mono WAV for any supported input: the file itself when it already is one, else a
// temporary conversion (`temporary` set; the caller removes it after reading).
struct WavSource {
  std::filesystem::path path;
  std::optional<ExtractWav> temporary;
};
ExtractResult<WavSource> prepare_wav_source(std::string_view path, std::optional<double> duration_secs = std::nullopt);

}  // namespace core::audio_extract
