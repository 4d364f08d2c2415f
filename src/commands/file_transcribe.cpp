// The media-file commands: what the tools can do, what a file holds, and its audio as Ogg/Opus
// or WAV for the cloud server (and, with the voice-activity detector, as speech slices).
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "commands/file_transcribe.h"
#include "commands/groups.h"
#include "commands/vad_segment.h"
#include "core/audio_extract/media_tools.h"
#include "core/audio_extract/process.h"
#include "core/audio_extract/wav_reader.h"
#include "lib/base64.h"
#include "lib/logging.h"
#include "lib/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "vad_silero/segmentation.h"

namespace commands {
namespace {

namespace ax = core::audio_extract;
using Clock = std::chrono::steady_clock;

const logging::Logger kLog{"commands::file_transcribe"};

// A steady clock does not go backwards, so the difference is not negative and the cast to unsigned
// keeps its value. Wall clock changes do not affect the measured times.
uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Seconds to whole milliseconds: cut toward zero, 0 for negative or not-a-number, saturating.
uint64_t seconds_to_ms(double seconds) {
  double ms = seconds * 1000.0;
  // Written as a negation so that not-a-number, which fails every comparison, leaves here too and
  // does not reach the cast.
  if (!(ms > 0)) return 0;
  // The literal is 2 to the power 64, the first double that no longer fits. Casting it, or
  // infinity, to uint64_t would be undefined behaviour, so such values stop at the maximum. An
  // ordinary 1.2345 seconds gives 1234.5 and is cut to 1234.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

// The text a command answers when prepare_wav_source fails (the not-found case aside).
std::string extraction_failure_text(const ax::AudioExtractError& e) {
  // ExtractionFailed already begins with the label; it is not repeated.
  if (e.kind() == ax::AudioExtractError::Kind::ExtractionFailed) return e.text();
  return "音频提取失败: " + e.text();
}

// The same, with the install hint when ffmpeg is missing.
std::string extraction_failure_or_hint(const ax::AudioExtractError& e) {
  // The hint replaces the whole message and gets no failure label in front.
  if (e.kind() == ax::AudioExtractError::Kind::FfmpegNotFound) return std::string(ax::kFfmpegInstallHint);
  return extraction_failure_text(e);
}

// What the extraction commands first learn about their input file.
struct InputFile {
  std::string filename;  // for the answer's sourceFilename
  // Taken from the path before probing, so it is set even when the probe fails. The hasVideo of
  // get_file_media_info comes from the probe instead.
  bool is_video = false;
  std::optional<uint64_t> duration_ms;  // none when probing failed
  double duration_secs = 0;             // for the conversion's time limit; 0 when not known
};

// The head shared by the extraction commands: the start is logged, the file must exist and be of
// a supported kind, and it is probed. A failed probe is only logged, unless it ran out of time:
// the conversion would then wait on the file just the same.
lib::Result<InputFile> open_input(const std::string& path, std::string_view tag) {
  kLog.info("{} 开始处理: {}", tag, path);
  // Existence is tested before the kind, so a missing file with an unsupported extension is
  // reported as missing.
  if (!ax::path_exists(path)) return lib::fail("文件不存在: " + path);
  if (!ax::is_supported_media_file(path)) return lib::fail("不支持的文件格式: " + ax::extension_for_message(path));
  // The two duration fields are left at their defaults, none and 0, and stay so when the probe
  // fails with an error that is merely logged.
  InputFile input{ax::source_filename(path), ax::is_video_file(path)};
  auto info = ax::probe_media_info(path);
  if (info.ok()) {
    // A successful probe that reports no length stores 0 here, which is answered as 0; null is
    // kept for a failed probe.
    input.duration_ms = seconds_to_ms(info->duration_secs);
    input.duration_secs = info->duration_secs;
  } else if (info.error().kind() == ax::AudioExtractError::Kind::TimedOut) {
    return lib::fail(extraction_failure_text(info.error()));
  } else {
    kLog.info("{} 获取媒体信息失败（忽略）: {}", tag, info.error().text());
  }
  return input;
}

// Removes a source's temporary conversion once it has been read; a failure is only logged.
void remove_temporary(ax::WavSource& source, std::string_view tag) {
  // Without a temporary there is no conversion to clean up, and source.path must be left alone.
  if (!source.temporary) return;
  if (auto ec = source.temporary->remove()) kLog.info("{} 清理临时文件失败（忽略）: {}", tag, ec.message());
}

// The span borrows the string's memory without copying. The string has to outlive it and whatever
// is cut from it, which is why callers keep the file contents in a local.
std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The rate assumed for the samples read from an extracted WAV. It makes 16 samples per
// millisecond, a factor the slice log below also writes out as a plain 16, so the two have to
// change together.
constexpr uint32_t kSampleRate = 16000;
constexpr size_t kAppendedSilence = 16000;  // one second, so speech at the very end still closes
constexpr uint64_t kShortestSlice = 1600;   // 100 ms

// Multiplying before dividing keeps the milliseconds: 24000 samples give 1500, while dividing
// first would give 1000. The result is cut down, so 1607 samples are 100 ms. The product overflows
// just above 1.8e16 samples, far beyond a real recording.
uint64_t samples_to_ms(uint64_t samples) { return samples * 1000 / kSampleRate; }

// The regions, in order, that are at least `minimum` samples long.
std::vector<vad_silero::SpeechRegion> filter_short_regions(const std::vector<vad_silero::SpeechRegion>& regions,
                                                           uint64_t minimum) {
  std::vector<vad_silero::SpeechRegion> kept;
  for (const auto& r : regions) {
    // The lengths are unsigned, so this relies on end not being below start; otherwise the
    // difference would wrap to a huge number and the region would be kept. The limit is inclusive:
    // with a minimum of 1600, a region of 1600 samples stays and one of 1599 goes.
    if (r.end - r.start >= minimum) kept.push_back(r);
  }
  return kept;
}

// The samples followed by the appended second of silence, for the segmentation.
std::vector<int16_t> with_trailing_silence(const std::vector<int16_t>& samples) {
  // The vector is created full of zeros and the samples are copied over its front, so the tail
  // remains silent: 32000 samples become 48000. The caller's samples stay untouched, and slices
  // are later cut from those.
  std::vector<int16_t> padded(samples.size() + kAppendedSilence, 0);
  std::copy(samples.begin(), samples.end(), padded.begin());
  return padded;
}

Json string_list(const auto& list) {
  Json out = Json::array();
  for (auto item : list) out.push_back(std::string(item));
  return out;
}

}  // namespace

bool is_supported_media_file(const std::string& file_path) { return ax::is_supported_media_file(file_path); }

bool check_ffmpeg_available() { return ax::check_ffmpeg_available(); }

std::optional<std::string> get_ffmpeg_version() { return ax::get_ffmpeg_version(); }

Answer check_ffmpeg_status() {
  Json status = Json::object();
  status["available"] = check_ffmpeg_available();
  // No version gives null, so both keys are present in the answer whatever the tools report.
  auto version = get_ffmpeg_version();
  status["version"] = version ? Json(*version) : Json(nullptr);
  return status;
}

Answer get_file_media_info(const std::string& file_path) {
  auto info = ax::probe_media_info(file_path);
  // Here the probe is the whole purpose, so its failure is the command's error. open_input
  // tolerates most of the same failures.
  if (!info.ok()) return lib::fail(info.error().text());
  // A map with its keys in sorted order.
  Json out = Json::object();
  out["audioCodec"] = info->audio_codec ? Json(*info->audio_codec) : Json(nullptr);
  out["durationMs"] = seconds_to_ms(info->duration_secs);
  // JSON has no notation for infinity or not-a-number, so such a length is answered as null.
  // durationMs still holds a number then: 0 for not-a-number or negative infinity, the largest
  // uint64_t for positive infinity.
  out["durationSecs"] = std::isfinite(info->duration_secs) ? Json(info->duration_secs) : Json(nullptr);
  out["fileSizeBytes"] = info->file_size_bytes;
  // Counted in units of 1024 times 1024, so 5242880 bytes are 5.0.
  out["fileSizeMb"] = static_cast<double>(info->file_size_bytes) / 1024.0 / 1024.0;
  out["hasAudio"] = info->has_audio;
  out["hasVideo"] = info->has_video;
  return out;
}

Answer get_supported_formats() {
  Json out = Json::object();
  out["audio"] = string_list(ax::kAudioExtensions);
  out["video"] = string_list(ax::kVideoExtensions);
  return out;
}

Answer extract_audio_compressed(const std::string& file_path) {
  static constexpr std::string_view kTag = "[音频压缩]";
  auto t0 = Clock::now();
  auto input = open_input(file_path, kTag);
  if (!input.ok()) return lib::fail(input.error());

  // A private folder per call: overlapping calls never write, read or delete each other's file.
  auto folder = ax::PrivateTempFolder::create();
  if (!folder.ok()) return lib::fail("创建临时文件夹失败: " + folder.error().message());
  std::filesystem::path output = folder->path() / fmt::format("sorvanel_compressed_{}.ogg", platform::process_id());

  kLog.info("{} FFmpeg 提取并压缩为 Opus...", kTag);
  // The limit grows out of the probed length, with 0 passed for an unknown one. It is kept in a
  // variable because the time-out message has to quote the same limit the run was given.
  const auto limit = ax::conversion_time_limit(input->duration_secs);
  // Writes one channel at 16 kHz without the video stream, overwriting without a question, since
  // nobody could answer a prompt. The nominal 24 kbit/s are 3000 bytes a second, so ten minutes
  // come to about 1.8 MB, or 2.4 MB as Base64.
  auto run = ax::run_program({"ffmpeg", "-y", "-i", ax::tool_path_argument(file_path), "-vn", "-ac", "1", "-ar",
                              "16000", "-c:a", "libopus", "-b:a", "24k", ax::tool_path_argument(output)},
                             limit);
  if (!run.ok()) {
    // This error is about starting the program, not about the input file, whose existence was
    // checked in open_input. It therefore means that ffmpeg itself was not found.
    if (run.error() == std::errc::no_such_file_or_directory) return lib::fail(std::string(ax::kFfmpegInstallHint));
    return lib::fail("FFmpeg 执行失败: " + run.error().message());
  }
  // Tested before the exit status, so that a run stopped by the limit is reported as too slow and
  // not as a file without usable audio.
  if (run->timed_out) return lib::fail("音频提取失败: " + ax::time_limit_text("FFmpeg", limit));
  if (!run->success()) {
    // Tool output may hold bytes that are not valid UTF-8, and the text goes on to the log. The
    // tests that follow look for ffmpeg's English wording, and the first match decides the answer.
    std::string err = lib::utf8_lossy(run->err);
    if (err.find("does not contain any stream") != std::string::npos)
      return lib::fail("该文件没有音频轨道，无法进行语音转录。\n\n请选择包含音频的文件。");
    if (err.find("Invalid data found") != std::string::npos)
      return lib::fail("文件格式损坏或不支持，无法提取音频。\n\n请尝试使用其他播放器确认文件是否正常。");
    if (err.find("No such file or directory") != std::string::npos) return lib::fail("文件不存在或路径无效。");
    // Reached when no known wording matched. The details go to the log, while the caller gets a
    // general sentence.
    kLog.info("{} FFmpeg 错误输出: {}", kTag, err);
    return lib::fail("音频提取失败，请确认文件包含有效的音频轨道。");
  }
  // Taken before the result is read and encoded, so extractLatencyMs covers the checks, the probe
  // and the conversion here. extract_audio_for_cloud stops its clock after the encoding.
  uint64_t latency_ms = elapsed_ms(t0);

  auto bytes = platform::read_whole_file(output);
  if (!bytes.ok()) return lib::fail("读取压缩文件失败: " + bytes.error().message());
  // The bytes are in memory by now, so the folder can go, and failing to remove it does not spoil
  // the answer.
  if (auto ec = folder->remove()) kLog.info("{} 清理临时文件失败（忽略）: {}", kTag, ec.message());

  // The size of the Ogg file itself. The Base64 text in the answer is about a third longer: 3000
  // bytes become 4000 characters.
  double size_kb = static_cast<double>(bytes->size()) / 1024.0;
  kLog.info("{} 完成！耗时: {}ms，压缩后大小: {:.1f} KB", kTag, latency_ms, size_kb);
  Json out = Json::object();
  out["audioBase64"] = lib::base64_encode(*bytes);
  out["format"] = "audio_ogg_opus";
  out["durationMs"] = input->duration_ms ? Json(*input->duration_ms) : Json(nullptr);
  out["isVideo"] = input->is_video;
  out["sourceFilename"] = input->filename;
  out["compressedSizeKb"] = size_kb;
  out["extractLatencyMs"] = latency_ms;
  return out;
}

Answer extract_audio_for_cloud(const std::string& file_path) {
  static constexpr std::string_view kTag = "[音频提取]";
  auto t0 = Clock::now();
  auto input = open_input(file_path, kTag);
  if (!input.ok()) return lib::fail(input.error());

  kLog.info("{} FFmpeg 提取音频...", kTag);
  auto source = ax::prepare_wav_source(file_path, input->duration_secs);
  if (!source.ok()) return lib::fail(extraction_failure_or_hint(source.error()));

  kLog.info("{} 读取并转换 Base64...", kTag);
  auto bytes = platform::read_whole_file(source->path);
  if (!bytes.ok()) return lib::fail("读取音频文件失败: " + bytes.error().message());
  std::string base64 = lib::base64_encode(*bytes);
  // The file may go once its bytes have been read; the encoding works from memory.
  remove_temporary(*source, kTag);
  uint64_t latency_ms = elapsed_ms(t0);
  kLog.info("{} 完成！耗时: {}ms，Base64 大小: {:.2f}MB", kTag, latency_ms,
            static_cast<double>(base64.size()) / 1024.0 / 1024.0);

  Json out = Json::object();
  // Moved to avoid copying a large text, and not earlier because the log line above still needs
  // its size.
  out["audioBase64"] = std::move(base64);
  out["durationMs"] = input->duration_ms ? Json(*input->duration_ms) : Json(nullptr);
  out["isVideo"] = input->is_video;
  out["sourceFilename"] = input->filename;
  out["extractLatencyMs"] = latency_ms;
  return out;
}

Answer extract_audio_with_vad(const std::string& file_path) {
  static constexpr std::string_view kTag = "[文件VAD]";
  auto t0 = Clock::now();
  auto input = open_input(file_path, kTag);
  if (!input.ok()) return lib::fail(input.error());
  // 0 stands for "not known yet" and is replaced below, once the samples have been counted.
  uint64_t total_duration_ms = input->duration_ms.value_or(0);

  // Three clocks run here: t0 for the whole call, t1 for the extraction and t2 for reading,
  // segmentation and encoding. The time spent on probing is therefore in the logged total but in
  // neither of the two latencies answered.
  auto t1 = Clock::now();
  kLog.info("{} FFmpeg 提取音频...", kTag);
  auto source = ax::prepare_wav_source(file_path, input->duration_secs);
  if (!source.ok()) return lib::fail(extraction_failure_or_hint(source.error()));
  uint64_t extract_latency_ms = elapsed_ms(t1);

  auto t2 = Clock::now();
  kLog.info("{} 读取 WAV 并进行 VAD 切片...", kTag);
  auto wav = platform::read_whole_file(source->path);
  if (!wav.ok()) return lib::fail("读取音频文件失败: " + wav.error().message());
  remove_temporary(*source, kTag);
  auto payload = ax::find_wav_pcm(as_bytes(*wav));
  if (!payload.ok()) {
    if (payload.error().kind == ax::WavError::Kind::TooSmall) return lib::fail("WAV 文件太小，可能已损坏");
    return lib::fail(payload.error().text);
  }
  // A sample is two bytes, so an odd count means a broken payload. This command refuses it,
  // whereas test_vad_timestamps carries on.
  if (payload->size() % 2 != 0) return lib::fail("无效的 PCM 数据：字节数必须为偶数");
  std::vector<int16_t> samples = vad_silero::pcm_from_le_bytes(*payload);
  // The length before the silence is added, used below as the upper bound for slices.
  const uint64_t n = samples.size();
  // Covers a failed probe and one that reported no length: 80000 samples then give 5000 ms.
  if (total_duration_ms == 0) total_duration_ms = samples_to_ms(n);

  // The segmentation sees the padded copy, so a region may end beyond n. Its settings differ from
  // those of test_vad_timestamps, with a 15000 ms maximum against 30000 and 150 ms of silence
  // against 1000, so the two commands can cut the same file differently.
  auto regions = vad_silero::run_silero_segmentation(with_trailing_silence(samples),
                                                     {.pad_frames = 2,
                                                      .max_segment_ms = 15000,
                                                      .min_speech_ms = 200,
                                                      .min_silence_ms = 150,
                                                      .threshold = 0.5f},
                                                     kSampleRate);
  if (!regions.ok()) return lib::fail(regions.error());
  auto kept = filter_short_regions(*regions, kShortestSlice);
  kLog.info("{} 过滤过短切片后: {} -> {} 个", kTag, regions->size(), kept.size());

  Json segments = Json::array();
  uint64_t speech_ms = 0, pcm_bytes = 0, compressed_bytes = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    const auto& region = kept[i];
    // The times follow the region as detected, before it is limited to the real samples. With n =
    // 160000, a region from 152000 to 164000 gives 9500 to 10250 ms, while its slice holds 8000
    // samples. The log line prints both counts for this reason.
    uint64_t start_ms = samples_to_ms(region.start), end_ms = samples_to_ms(region.end);
    uint64_t duration = end_ms - start_ms;
    speech_ms += duration;
    // The appended silence never goes into a slice.
    uint64_t from = std::min<uint64_t>(region.start, n), to = std::min<uint64_t>(region.end, n);
    // Both ends were limited to n, so the pointer stays inside the samples and the length cannot
    // wrap. A region that starts in the appended silence gets from = to = n and an empty slice.
    std::span<const int16_t> slice(samples.data() + from, to - from);
    kLog.info("{} 切片 seq={}: start_ms={}, end_ms={}, duration={}ms, pcm_samples={}, expected_samples={}", kTag, i,
              start_ms, end_ms, duration, slice.size(), duration * 16);
    if (slice.empty()) {
      kLog.info("{} 警告：切片 seq={} PCM 数据为空！region: start={}, end={}, pcm_len={}", kTag, i, region.start,
                region.end, n);
      // The counter still advances, so seq remains the index among the kept regions and is not
      // renumbered after a skip.
      continue;
    }
    auto audio = vad::encode_segment_audio(slice, /*opus=*/true);
    // A filled opus_error does not end the command: the slice is still answered, as PCM, and
    // audio.format tells the receiver which of the two it got.
    if (!audio.opus_error.empty()) kLog.info("{} Opus 编码失败，回退到 PCM: {}", kTag, audio.opus_error);
    // Read before the struct's text and format are moved out below. After a fallback these are PCM
    // bytes, which lowers the saving computed at the end.
    compressed_bytes += audio.output_bytes;
    pcm_bytes += slice.size() * 2;
    segments.push_back(vad::to_json({.seq = static_cast<uint32_t>(i),
                                     .start_ms = start_ms,
                                     .end_ms = end_ms,
                                     .audio_base64 = std::move(audio.base64),
                                     .audio_format = std::move(audio.format)}));
  }

  uint64_t vad_latency_ms = elapsed_ms(t2);
  uint64_t total_ms = elapsed_ms(t0);
  // The share saved, in percent: 32000 bytes out of 320000 give 90.0. Without a slice the divisor
  // would be 0, so the result is set to 0.0. It turns negative if the output is larger than the
  // PCM.
  double ratio = pcm_bytes > 0
                     ? (1.0 - static_cast<double>(compressed_bytes) / static_cast<double>(pcm_bytes)) * 100.0
                     : 0.0;
  kLog.info("{} 完成！FFmpeg: {}ms | VAD+Opus: {}ms | 总耗时: {}ms", kTag, extract_latency_ms, vad_latency_ms,
            total_ms);
  kLog.info("{} 片段数: {} | 语音: {}s / 总时长: {}s | PCM: {} KB | Opus: {} KB | 压缩: {:.1f}%", kTag,
            segments.size(), speech_ms / 1000, total_duration_ms / 1000, pcm_bytes / 1024, compressed_bytes / 1024,
            ratio);

  Json out = Json::object();
  out["segments"] = std::move(segments);
  out["totalDurationMs"] = total_duration_ms;
  out["speechDurationMs"] = speech_ms;
  out["isVideo"] = input->is_video;
  out["sourceFilename"] = input->filename;
  out["extractLatencyMs"] = extract_latency_ms;
  out["vadLatencyMs"] = vad_latency_ms;
  return out;
}

Answer test_vad_timestamps(const std::string& file_path) {
  static constexpr std::string_view kTag = "[VAD测试]";
  kLog.info("{} 开始处理: {}", kTag, file_path);
  if (!ax::path_exists(file_path)) return lib::fail("文件不存在: " + file_path);
  // No extension test and no probing here: the extraction decides (a missing ffmpeg included,
  // without the install hint).
  auto source = ax::prepare_wav_source(file_path);
  // Uses the variant without the hint, so a missing ffmpeg is answered with the ordinary failure
  // label and its text.
  if (!source.ok()) return lib::fail(extraction_failure_text(source.error()));

  auto wav = platform::read_whole_file(source->path);
  if (!wav.ok()) return lib::fail("读取音频文件失败: " + wav.error().message());
  // The result is dropped on purpose, without the log line remove_temporary would write. The
  // contents are already in memory.
  if (source->temporary) (void)source->temporary->remove();
  auto payload = ax::find_wav_pcm(as_bytes(*wav));
  if (!payload.ok()) {
    if (payload.error().kind == ax::WavError::Kind::TooSmall) return lib::fail("WAV 文件太小");
    return lib::fail(payload.error().text);
  }
  std::vector<int16_t> samples = vad_silero::pcm_from_le_bytes(*payload);  // an odd last byte is dropped
  const uint64_t n = samples.size();
  // Computed from the samples, as there is no probed length in this command.
  uint64_t total_ms = samples_to_ms(n);
  kLog.info("{} 音频时长: {}ms, 样本数: {}", kTag, total_ms, n);

  // The silence is added here as well, so the sample positions answered below may lie beyond
  // totalSamples, by up to the 16000 added.
  auto regions = vad_silero::run_silero_segmentation(with_trailing_silence(samples),
                                                     {.pad_frames = 3,
                                                      .max_segment_ms = 30000,
                                                      .min_speech_ms = 500,
                                                      .min_silence_ms = 1000,
                                                      .threshold = 0.5f},
                                                     kSampleRate);
  if (!regions.ok()) return lib::fail(regions.error());
  kLog.info("{} Silero 检测到 {} 个语音区间", kTag, regions->size());

  Json segments = Json::array();
  uint64_t speech_ms = 0;
  // Regions are listed as detected: short ones are not filtered out and the ends are not limited
  // to n. No audio is cut from them, so positions past the end do no harm.
  for (size_t i = 0; i < regions->size(); ++i) {
    const auto& region = (*regions)[i];
    uint64_t start_ms = samples_to_ms(region.start), end_ms = samples_to_ms(region.end);
    // Taken from the two rounded times and not from the sample count, so durationMs equals endMs
    // minus startMs exactly.
    uint64_t duration = end_ms - start_ms;
    speech_ms += duration;
    kLog.info("{} 片段 {}: {} - {} ms (时长 {}ms, 样本 {} - {})", kTag, i, start_ms, end_ms, duration, region.start,
              region.end);
    Json seg = Json::object();
    seg["seq"] = static_cast<uint32_t>(i);
    seg["startMs"] = start_ms;
    seg["endMs"] = end_ms;
    seg["durationMs"] = duration;
    seg["startSample"] = region.start;
    seg["endSample"] = region.end;
    segments.push_back(std::move(seg));
  }
  kLog.info("{} 完成！总时长: {}ms, 语音时长: {}ms, 片段数: {}", kTag, total_ms, speech_ms, segments.size());

  Json out = Json::object();
  out["segments"] = std::move(segments);
  out["totalDurationMs"] = total_ms;
  out["speechDurationMs"] = speech_ms;
  // The count without the appended silence, matching totalDurationMs.
  out["totalSamples"] = n;
  out["sampleRate"] = kSampleRate;
  return out;
}

// ------------------------------------------------------------------ the table

CommandTable media_file_commands() {
  // A row joins the name used by the page, the function and, where there is one, the key of its
  // text argument. The kind follows the cost: the format questions run inline, the ffmpeg status
  // and the probe are blocking, and the four commands that extract audio are asynchronous.
  return {
      sync("check_file_format_supported", is_supported_media_file, text("filePath")),
      blocking("check_ffmpeg_status", check_ffmpeg_status),
      blocking("get_file_media_info", get_file_media_info, text("filePath")),
      sync("get_supported_formats", get_supported_formats),
      async("test_vad_timestamps", test_vad_timestamps, text("filePath")),
      async("extract_audio_for_cloud", extract_audio_for_cloud, text("filePath")),
      async("extract_audio_compressed", extract_audio_compressed, text("filePath")),
      async("extract_audio_with_vad", extract_audio_with_vad, text("filePath")),
  };
}

}  // namespace commands
