/*
 * Runs ffprobe and ffmpeg as child processes and turns their exit state, output and time-outs into
 * typed results. The widest path is prepare_wav_source: a .wav is probed and used in place when it
 * already fits, and anything else goes through extract_audio_to_wav, which checks the path, the
 * tool and the extension, settles a time limit and converts into a private folder owned by the
 * result. File kinds are judged by extension alone, and what a file really holds is left to the
 * tools. The time limits are shared by all calls and copied out under a mutex.
 */
#include "core/audio_extract/media_tools.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/audio_extract/process.h"
#include "lib/logging.h"
#include "lib/text.h"
#include "platform/files.h"

namespace core::audio_extract {
namespace {

const logging::Logger kLog{"core::audio_extract"};

bool is_not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// Lower-cases an extension for the comparison with our ASCII lists. Among the non-ASCII letters
// only the Kelvin sign lower-cases to an ASCII letter ("k"), so that one mapping completes it.
std::string lower_extension(std::string_view ext) {
  std::string out;
  out.reserve(ext.size());
  for (size_t i = 0; i < ext.size(); ++i) {
    if (ext.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      // The sign takes three bytes: two are skipped here and the third by the loop's own
      // increment.
      i += 2;
      continue;
    }
    char c = ext[i];
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The extension lower-cased, when it is valid text.
std::optional<std::string> comparable_extension(std::string_view path) {
  auto ext = path_extension(path);
  if (!ext || !lib::is_valid_utf8(*ext)) return std::nullopt;
  return lower_extension(*ext);
}

// A decimal floating-point text as the probe writes it ("12.480000"); also "+1.5", "inf", "NaN".
std::optional<double> parse_decimal(std::string_view text) {
  // std::from_chars accepts a leading "-" but no "+", so the plus is stripped by hand. Without the
  // second test "+-1.5" would then parse as -1.5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text left over after the number fails the whole parse: "12.5s" gives no value, not 12.5.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An unsigned 32-bit decimal: digits only, an optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: "4294967296" is one past the largest 32-bit value and gives
  // nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Guards `limits`. Callers only get a copy, so a change made while a tool runs does not touch the
// limit that run was started with.
std::mutex limits_mutex;
ToolTimeLimits limits;

// `ec` is written only on failure, so callers must test the returned optional; a size of 0 is a
// valid answer.
std::optional<uint64_t> file_size(std::string_view path, std::error_code& ec) {
  auto size = platform::file_size(std::string(path));
  if (!size) {
    ec = size.error();
    return std::nullopt;
  }
  return *size;
}

}  // namespace

std::string time_limit_text(std::string_view tool, std::chrono::milliseconds limit) {
  // Rounded up, so a limit of 1500 ms reads as 2 seconds and one of 200 ms as 1 instead of 0.
  auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
  return fmt::format("{} 执行超时: 超过 {} 秒未完成，已终止", tool, seconds);
}

std::string AudioExtractError::text() const {
  switch (kind_) {
    case Kind::FfmpegNotFound: return "FFmpeg 未安装或不在 PATH 中";
    case Kind::UnsupportedFormat: return "不支持的文件格式: " + detail_;
    case Kind::FileNotFound: return "文件不存在: " + detail_;
    case Kind::ExtractionFailed: return "音频提取失败: " + detail_;
    case Kind::Io: return "IO 错误: " + detail_;
    // The detail is already the full sentence from time_limit_text, so it gets no prefix.
    case Kind::TimedOut: return detail_;
  }
  return detail_;
}

AudioExtractError AudioExtractError::timed_out(std::string_view tool, std::chrono::milliseconds limit) {
  return {Kind::TimedOut, time_limit_text(tool, limit)};
}

// ---- time limits

ToolTimeLimits tool_time_limits() {
  std::lock_guard lock(limits_mutex);
  return limits;
}

void set_tool_time_limits(const ToolTimeLimits& l) {
  std::lock_guard lock(limits_mutex);
  limits = l;
}

std::chrono::milliseconds conversion_time_limit(double duration_secs) {
  ToolTimeLimits l = tool_time_limits();
  // NaN fails every ordered comparison, so the negated test sends it here together with zero and
  // negative durations; infinity passes that test and is caught by isfinite.
  if (!(duration_secs > 0) || !std::isfinite(duration_secs)) return l.conversion_unknown;
  // Capped at a year: beyond that no real file's time limit matters, and the count stays small.
  double extra_ms = std::min(duration_secs * l.conversion_per_media_second * 1000.0, 365.0 * 86400 * 1000);
  // With the default limits, 90 s of media gives 120000 + 90000 ms, that is 210 s.
  return l.conversion_base + std::chrono::milliseconds(static_cast<int64_t>(extra_ms));
}

// ---- names

std::optional<std::string> path_file_name(std::string_view path) {
  // Empty and "." components do not count; a path ending in ".." or the root has no file name.
  std::string_view last;
  size_t pos = 0;
  // The `<=` allows one last, empty component behind a trailing slash, which is then skipped:
  // "dir/a.mp3/" gives "a.mp3". After it `pos` is one past the size and the loop ends.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> path_extension(std::string_view path) {
  auto name = path_file_name(path);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  // A dot at position 0 starts a hidden name and not an extension. "a.tar.gz" gives "gz", and "a."
  // gives an empty extension, which is not the same as none.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::string extension_for_message(std::string_view path) {
  auto ext = path_extension(path);
  return ext && lib::is_valid_utf8(*ext) ? *ext : std::string("未知");
}

std::string source_filename(std::string_view path) {
  auto name = path_file_name(path);
  return name && lib::is_valid_utf8(*name) ? *name : std::string("unknown");
}

bool is_supported_media_file(std::string_view path) {
  auto ext = comparable_extension(path);
  return ext && (contains(kAudioExtensions, *ext) || contains(kVideoExtensions, *ext));
}

bool is_video_file(std::string_view path) {
  auto ext = comparable_extension(path);
  return ext && contains(kVideoExtensions, *ext);
}

bool is_wav_file(std::string_view path) {
  auto ext = comparable_extension(path);
  return ext && *ext == "wav";
}

std::string tool_path_argument(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // If the absolute path cannot be worked out, the path goes out as given, still behind the
  // prefix.
  return "file:" + (ec ? path : absolute).string();
}

bool path_exists(std::string_view path) {
  std::error_code ec;
  // The error_code overload reports instead of throwing, so a path that cannot be reached answers
  // false and callers treat it as a missing file.
  return std::filesystem::exists(std::filesystem::path(std::string(path)), ec);
}

// ---- tools

bool check_ffmpeg_available() {
  auto run = run_program({"ffmpeg", "-version"}, tool_time_limits().probe);
  return run.ok() && run->success();
}

std::optional<std::string> get_ffmpeg_version() {
  auto run = run_program({"ffmpeg", "-version"}, tool_time_limits().probe);
  if (!run.ok() || !run->success()) return std::nullopt;
  const std::string& out = run->out;
  if (out.empty() || !lib::is_valid_utf8(out)) return std::nullopt;
  std::string line = out.substr(0, out.find('\n'));
  // The line is shorter than the output only when a newline was found; only then does a trailing
  // "\r" belong to the line ending.
  if (line.size() < out.size() && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

ExtractResult<MediaInfo> probe_media_info(std::string_view path) {
  if (!path_exists(path)) return lib::fail(AudioExtractError::file_not_found(std::string(path)));
  auto limit = tool_time_limits().probe;
  auto run = run_program({"ffprobe", "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                          tool_path_argument(std::string(path))},
                         limit);
  if (!run.ok()) {
    // The media file's existence was settled above, so a not-found error from starting the process
    // is taken to mean that ffprobe itself is missing.
    if (is_not_found(run.error())) return lib::fail(AudioExtractError::ffmpeg_not_found());
    return lib::fail(AudioExtractError::io(run.error()));
  }
  // Tested before the exit state, so a tool that was stopped is reported as a time-out and not as
  // a failed extraction.
  if (run->timed_out) return lib::fail(AudioExtractError::timed_out("ffprobe", limit));
  if (!run->success()) return lib::fail(AudioExtractError::extraction_failed(lib::utf8_lossy(run->err)));

  nlohmann::json doc;
  try {
    // The parser throws on bytes that are not valid UTF-8, so they are replaced first.
    doc = nlohmann::json::parse(lib::utf8_lossy(run->out));
  } catch (const nlohmann::json::exception& e) {
    return lib::fail(AudioExtractError::extraction_failed(std::string("解析 ffprobe 输出失败: ") + e.what()));
  }

  MediaInfo info;
  // From here on, missing or mistyped fields are no error and leave the defaults. A document
  // without a duration answers 0 s, which conversion_time_limit treats as unknown.
  if (doc.is_object()) {
    auto format = doc.find("format");
    if (format != doc.end() && format->is_object()) {
      auto duration = format->find("duration");
      if (duration != format->end() && duration->is_string()) {
        info.duration_secs = parse_decimal(duration->get_ref<const std::string&>()).value_or(0.0);
      }
    }
    auto streams = doc.find("streams");
    if (streams != doc.end() && streams->is_array()) {
      for (const auto& stream : *streams) {
        if (!stream.is_object()) continue;
        auto type = stream.find("codec_type");
        if (type == stream.end() || !type->is_string()) continue;
        if (*type == "audio") {
          info.has_audio = true;
          auto codec = stream.find("codec_name");
          // Each audio stream overwrites the one before, so with several of them the last one's
          // codec is reported.
          info.audio_codec = codec != stream.end() && codec->is_string()
                                 ? std::optional<std::string>(codec->get<std::string>())
                                 : std::nullopt;
        } else if (*type == "video") {
          info.has_video = true;
        }
      }
    }
  }

  std::error_code ec;
  // The size comes from the file system, not from the probe's JSON; if it cannot be read, the
  // whole probe fails.
  auto size = file_size(path, ec);
  if (!size) return lib::fail(AudioExtractError::io(ec));
  info.file_size_bytes = *size;
  return info;
}

// Doubt answers true: when ffprobe fails or its output is not as expected, the file goes to
// conversion and ffmpeg decides. Errors are kept for a missing file, a tool that cannot be started
// and a time-out.
ExtractResult<bool> wav_needs_conversion(std::string_view path) {
  if (!path_exists(path)) return lib::fail(AudioExtractError::file_not_found(std::string(path)));
  auto limit = tool_time_limits().probe;
  auto run = run_program({"ffprobe", "-v", "quiet", "-print_format", "json", "-show_streams", "-select_streams",
                          "a:0", tool_path_argument(std::string(path))},
                         limit);
  if (!run.ok()) {
    if (is_not_found(run.error())) return lib::fail(AudioExtractError::ffmpeg_not_found());
    return lib::fail(AudioExtractError::io(run.error()));
  }
  if (run->timed_out) return lib::fail(AudioExtractError::timed_out("ffprobe", limit));
  if (!run->success()) return true;
  // With exceptions off, a parse failure yields a discarded value, which is not an object and so
  // leads to the return below.
  auto doc = nlohmann::json::parse(lib::utf8_lossy(run->out), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return true;
  auto streams = doc.find("streams");
  if (streams == doc.end() || !streams->is_array() || streams->empty()) return true;
  const auto& first = (*streams)[0];
  if (!first.is_object()) return true;

  auto rate = first.find("sample_rate");
  // ffprobe writes the sample rate as a JSON string but the channel count as a number, hence the
  // different type checks. "16000" with 1 channel passes; "44100" leaves rate_ok false.
  bool rate_ok = rate != first.end() && rate->is_string() &&
                 parse_u32(rate->get_ref<const std::string&>()) == std::optional<uint32_t>(16000);
  auto channels = first.find("channels");
  bool mono = channels != first.end() && channels->is_number_unsigned() && channels->get<uint64_t>() == 1;
  // Only 16-bit PCM is read in place; any other sample format is converted like other inputs.
  auto codec = first.find("codec_name");
  bool pcm16 = codec != first.end() && codec->is_string() && *codec == "pcm_s16le";
  if (rate_ok && mono && pcm16) {
    kLog.info("WAV 文件已是 16kHz 单声道，无需转换");
    return false;
  }
  return true;
}

// ---- temporary files

lib::Result<PrivateTempFolder, std::error_code> PrivateTempFolder::create() {
  auto folder = platform::make_private_temp_folder("sorvanel_media_");
  if (!folder) return lib::fail(folder.error());
  return PrivateTempFolder(std::move(folder).value());
}

PrivateTempFolder& PrivateTempFolder::operator=(PrivateTempFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far has to go before its path is overwritten, as nothing would name it
    // afterwards.
    remove();
    path_ = std::move(other.path_);
    // A moved-from path is not guaranteed to be empty, and a leftover value would make the other
    // object's destructor delete the folder now owned here.
    other.path_.clear();
  }
  return *this;
}

PrivateTempFolder::~PrivateTempFolder() { remove(); }

std::error_code PrivateTempFolder::remove() {
  std::error_code ec;
  if (path_.empty()) return ec;
  std::filesystem::remove_all(path_, ec);
  // The path is kept on failure, so a later call or the destructor tries again. Once it is
  // cleared, further calls do nothing and report no error.
  if (!ec) path_.clear();
  return ec;
}

ExtractResult<ExtractWav> extract_audio_to_wav(std::string_view input, std::optional<double> duration_secs) {
  // A missing file is refused before any tool is started.
  if (!path_exists(input)) return lib::fail(AudioExtractError::file_not_found(std::string(input)));
  if (!check_ffmpeg_available()) return lib::fail(AudioExtractError::ffmpeg_not_found());
  // Comes after the tool check, so without ffmpeg even an unsupported file is answered with the
  // missing tool.
  if (!is_supported_media_file(input)) {
    return lib::fail(AudioExtractError::unsupported_format(extension_for_message(input)));
  }
  if (!duration_secs) {
    // A file whose probe runs out of time would keep the conversion waiting just the same.
    auto info = probe_media_info(input);
    if (!info.ok() && info.error().kind() == AudioExtractError::Kind::TimedOut) return lib::fail(std::move(info).error());
    // Other probe failures do not stop the conversion: 0.0 selects the limit for unknown
    // durations, and ffmpeg gets to judge the file itself.
    duration_secs = info.ok() ? info->duration_secs : 0.0;
  }
  const auto limit = conversion_time_limit(*duration_secs);

  auto folder = PrivateTempFolder::create();
  if (!folder.ok()) return lib::fail(AudioExtractError::io(folder.error()));
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The folder belongs to this call alone, so the time stamp does not have to make the name
  // unique.
  std::filesystem::path output = folder->path() / fmt::format("sorvanel_audio_{}.wav", millis);
  kLog.info("开始提取音频: {} -> {}", input, output.string());

  auto started = std::chrono::steady_clock::now();
  // Codec, rate and channel count here are the same three properties that wav_needs_conversion
  // tests; change them together, or files in the output format would be converted again. -vn
  // leaves out the video.
  auto run = run_program({"ffmpeg", "-y", "-loglevel", "info", "-i", tool_path_argument(std::string(input)), "-vn",
                          "-acodec", "pcm_s16le", "-ar", "16000", "-ac", "1", tool_path_argument(output)},
                         limit);
  // This and the failure returns below destroy `folder`, which also removes a partly written WAV.
  if (!run.ok()) return lib::fail(AudioExtractError::io(run.error()));
  if (run->timed_out) {
    kLog.warn("FFmpeg 超时，已终止: {}", input);
    return lib::fail(AudioExtractError::timed_out("FFmpeg", limit));
  }
  std::string err = lib::utf8_lossy(run->err);
  // ffmpeg writes its ordinary log to stderr, so text there is no sign of failure; the exit state
  // tested next decides.
  if (!err.empty()) kLog.info("FFmpeg 输出: {}", err);
  if (!run->success()) {
    kLog.warn("FFmpeg 错误输出: {}", err);
    return lib::fail(AudioExtractError::extraction_failed(err));
  }
  std::error_code ec;
  auto size = file_size(output.string(), ec);
  // Reading the size doubles as the check that a successful exit really left a file behind.
  if (!size) return lib::fail(AudioExtractError::extraction_failed("输出文件未创建: " + output.string()));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  kLog.info("音频提取完成: {} (耗时: {:.2f}s, 文件大小: {:.2f}MB)", output.string(), seconds,
            static_cast<double>(*size) / 1024.0 / 1024.0);
  // Folder and file path move into the result together: the WAV lasts as long as that object,
  // unless its remove() is called earlier.
  return ExtractWav(std::move(folder).value(), std::move(output));
}

ExtractResult<WavSource> prepare_wav_source(std::string_view path, std::optional<double> duration_secs) {
  // A WAV that does need converting is probed here for its format and, if no duration was passed,
  // a second time in extract_audio_to_wav for its length.
  if (is_wav_file(path)) {
    auto needs = wav_needs_conversion(path);
    if (!needs.ok()) return lib::fail(std::move(needs).error());
    if (!*needs) return WavSource{std::filesystem::path(path), std::nullopt};
  }
  auto wav = extract_audio_to_wav(path, duration_secs);
  if (!wav.ok()) return lib::fail(std::move(wav).error());
  // Copied before the next line moves the object that path() refers into.
  std::filesystem::path file = wav->path();
  return WavSource{std::move(file), std::move(wav).value()};
}

}  // namespace core::audio_extract
