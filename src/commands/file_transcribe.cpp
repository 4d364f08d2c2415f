// The media-file commands: what the tools can do, what a file holds, and its audio as Ogg/Opus
// or WAV for the cloud server (and, with the voice-activity detector, as speech slices).
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "commands/handlers.h"
#include "core/audio_extract/media_tools.h"
#include "core/audio_extract/process.h"
#include "lib/base64.h"
#include "lib/logging.h"

namespace commands {
namespace {

namespace ax = core::audio_extract;
using Clock = std::chrono::steady_clock;

const logging::Logger kLog{"commands::file_transcribe"};

uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Seconds to whole milliseconds: cut toward zero, 0 for negative or not-a-number, saturating.
uint64_t seconds_to_ms(double seconds) {
  double ms = seconds * 1000.0;
  if (!(ms > 0)) return 0;
  if (ms >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

// The head shared by the extraction commands: the file must exist and be of a supported kind.
std::optional<std::string> refuse_input(const std::string& path) {
  if (!ax::path_exists(path)) return "文件不存在: " + path;
  if (!ax::is_supported_media_file(path)) return "不支持的文件格式: " + ax::extension_for_message(path);
  return std::nullopt;
}

// The probed duration in milliseconds, or none (logged) when probing fails.
std::optional<uint64_t> probed_duration_ms(const std::string& path, std::string_view tag) {
  auto info = ax::probe_media_info(path);
  if (!info.ok()) {
    kLog.info("{} 获取媒体信息失败（忽略）: {}", tag, info.error().text());
    return std::nullopt;
  }
  return seconds_to_ms(info->duration_secs);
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

Answer get_file_media_info(const std::string& file_path) {
  auto info = ax::probe_media_info(file_path);
  if (!info.ok()) return lib::fail(info.error().text());
  // A map with its keys in sorted order.
  Json out = Json::object();
  out["audioCodec"] = info->audio_codec ? Json(*info->audio_codec) : Json(nullptr);
  out["durationMs"] = seconds_to_ms(info->duration_secs);
  out["durationSecs"] = std::isfinite(info->duration_secs) ? Json(info->duration_secs) : Json(nullptr);
  out["fileSizeBytes"] = info->file_size_bytes;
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
  kLog.info("{} 开始处理: {}", kTag, file_path);
  if (auto refusal = refuse_input(file_path)) return lib::fail(*refusal);
  std::string filename = ax::source_filename(file_path);
  bool is_video = ax::is_video_file(file_path);
  auto duration_ms = probed_duration_ms(file_path, kTag);

  // A private folder per call: overlapping calls never write, read or delete each other's file.
  auto folder = ax::PrivateTempFolder::create();
  if (!folder.ok()) return lib::fail("创建临时文件夹失败: " + folder.error().message());
  std::filesystem::path output = folder->path() / fmt::format("sorvanel_compressed_{}.ogg", ::getpid());

  kLog.info("{} FFmpeg 提取并压缩为 Opus...", kTag);
  auto run = ax::run_program({"ffmpeg", "-y", "-i", ax::tool_path_argument(file_path), "-vn", "-ac", "1", "-ar",
                              "16000", "-c:a", "libopus", "-b:a", "24k", ax::tool_path_argument(output)});
  if (!run.ok()) {
    if (run.error() == std::errc::no_such_file_or_directory) return lib::fail(std::string(ax::kFfmpegInstallHint));
    return lib::fail("FFmpeg 执行失败: " + run.error().message());
  }
  if (!run->success()) {
    std::string err = ax::utf8_lossy(run->err);
    if (err.find("does not contain any stream") != std::string::npos)
      return lib::fail("该文件没有音频轨道，无法进行语音转录。\n\n请选择包含音频的文件。");
    if (err.find("Invalid data found") != std::string::npos)
      return lib::fail("文件格式损坏或不支持，无法提取音频。\n\n请尝试使用其他播放器确认文件是否正常。");
    if (err.find("No such file or directory") != std::string::npos) return lib::fail("文件不存在或路径无效。");
    kLog.info("{} FFmpeg 错误输出: {}", kTag, err);
    return lib::fail("音频提取失败，请确认文件包含有效的音频轨道。");
  }
  uint64_t latency_ms = elapsed_ms(t0);

  auto bytes = ax::read_file_bytes(output);
  if (!bytes.ok()) return lib::fail("读取压缩文件失败: " + bytes.error().message());
  if (auto ec = folder->remove()) kLog.info("{} 清理临时文件失败（忽略）: {}", kTag, ec.message());

  double size_kb = static_cast<double>(bytes->size()) / 1024.0;
  kLog.info("{} 完成！耗时: {}ms，压缩后大小: {:.1f} KB", kTag, latency_ms, size_kb);
  Json out = Json::object();
  out["audioBase64"] = lib::base64_encode(*bytes);
  out["format"] = "audio_ogg_opus";
  out["durationMs"] = duration_ms ? Json(*duration_ms) : Json(nullptr);
  out["isVideo"] = is_video;
  out["sourceFilename"] = filename;
  out["compressedSizeKb"] = size_kb;
  out["extractLatencyMs"] = latency_ms;
  return out;
}

Answer extract_audio_for_cloud(const std::string& file_path) {
  static constexpr std::string_view kTag = "[音频提取]";
  auto t0 = Clock::now();
  kLog.info("{} 开始处理: {}", kTag, file_path);
  if (auto refusal = refuse_input(file_path)) return lib::fail(*refusal);
  std::string filename = ax::source_filename(file_path);
  bool is_video = ax::is_video_file(file_path);
  auto duration_ms = probed_duration_ms(file_path, kTag);

  kLog.info("{} FFmpeg 提取音频...", kTag);
  auto source = ax::prepare_wav_source(file_path);
  if (!source.ok()) {
    const auto& e = source.error();
    if (e.kind() == ax::AudioExtractError::Kind::FfmpegNotFound) return lib::fail(std::string(ax::kFfmpegInstallHint));
    if (e.kind() == ax::AudioExtractError::Kind::ExtractionFailed) return lib::fail(e.text());
    return lib::fail("音频提取失败: " + e.text());
  }

  kLog.info("{} 读取并转换 Base64...", kTag);
  auto bytes = ax::read_file_bytes(source->path);
  if (!bytes.ok()) return lib::fail("读取音频文件失败: " + bytes.error().message());
  std::string base64 = lib::base64_encode(*bytes);
  if (source->temporary) {
    if (auto ec = source->temporary->remove()) kLog.info("{} 清理临时文件失败（忽略）: {}", kTag, ec.message());
  }
  uint64_t latency_ms = elapsed_ms(t0);
  kLog.info("{} 完成！耗时: {}ms，Base64 大小: {:.2f}MB", kTag, latency_ms,
            static_cast<double>(base64.size()) / 1024.0 / 1024.0);

  Json out = Json::object();
  out["audioBase64"] = std::move(base64);
  out["durationMs"] = duration_ms ? Json(*duration_ms) : Json(nullptr);
  out["isVideo"] = is_video;
  out["sourceFilename"] = filename;
  out["extractLatencyMs"] = latency_ms;
  return out;
}

Answer test_vad_timestamps(const std::string& /*file_path*/) {
  return lib::fail(std::string("命令暂不可用: test_vad_timestamps"));
}

Answer extract_audio_with_vad(const std::string& /*file_path*/) {
  return lib::fail(std::string("命令暂不可用: extract_audio_with_vad"));
}

}  // namespace commands
