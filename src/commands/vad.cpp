// The voice-activity commands: streaming sessions, one-shot segmentation of a PCM buffer and
// the model status.
#include <chrono>

#include <fmt/format.h>

#include "commands/groups.h"
#include "commands/vad.h"
#include "commands/vad_stream.h"
#include "lib/base64.h"
#include "lib/logging.h"
#include "lib/uuid.h"
#include "vad_silero/segmentation.h"

namespace commands {
namespace {

using namespace commands::vad;
using Clock = std::chrono::steady_clock;

// Logger name shared by the commands here and by the streaming sessions, so their lines appear
// under one heading.
const logging::Logger kLog{"commands::vad"};
constexpr const char* kOneShotTag = "[原生VAD]";
// PCM in these commands is 16000 samples a second, so a sample count divided by 16 gives whole
// milliseconds: 8000 samples are 500 ms.
constexpr uint64_t kSamplesPerMs = 16;

// Uses a steady clock, so a change of the system time cannot make an interval negative. The cast
// cuts off fractions: 1.9 ms is reported as 1.
uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Base64 PCM payload to samples, or the command's error text.
lib::Result<std::vector<int16_t>> decode_pcm(const std::string& audio_base64) {
  auto bytes = lib::base64_decode(audio_base64);
  if (!bytes.ok()) return lib::fail("Base64 解码失败: " + bytes.error());
  // Samples are 16-bit, so an odd byte count would leave half a sample at the end.
  if (bytes->size() % 2 != 0) return lib::fail(std::string("无效的 PCM 数据：字节数必须为偶数"));
  return vad_silero::pcm_from_le_bytes(*bytes);
}

Json segments_json(const std::vector<AudioSegment>& segments) {
  Json a = Json::array();
  for (const auto& s : segments) a.push_back(to_json(s));
  return a;
}

}  // namespace

// ------------------------------------------------------------------ streaming sessions

Answer vad_stream_start(const Args& args, const Json* config_value) {
  // A call without `config` runs on these defaults; a config that is given replaces them as a
  // whole.
  VadStreamConfig config = VadStreamConfig::defaults();
  if (config_value != nullptr) {
    auto read = read_vad_stream_config(*config_value);
    // The next line dereferences `read`, so this relies on `refuse` leaving the function when the
    // record is bad.
    if (!read.ok()) args.refuse("config", read.error());
    config = *read;
  }
  std::string id = lib::new_uuid_v4();
  kLog.info("[VAD Stream] 创建会话: {}, config: {}", id, describe(config));

  // Stays null when `use_silero` is off. The session is still created, but its pushes store their
  // samples and then answer an error, so audio can leave it through a flush alone.
  std::unique_ptr<vad_silero::SpeechDetector> detector;
  if (config.use_silero) {
    // The model is found and loaded before the session is stored, so a failure here leaves nothing
    // in the table.
    auto path = vad_silero::find_silero_model_path();
    if (!path) return lib::fail(std::string("未找到 silero_vad.onnx"));
    auto vad = vad_silero::silero_vad_new(*path, config.threshold());
    if (!vad.ok()) return lib::fail("Silero 加载失败: " + vad.error());
    detector = std::move(*vad);
    kLog.info("[VAD Stream] Silero 已启用");
  }
  // Storing may push out other sessions: idle ones, and the least recently used when the table is
  // full.
  auto stored = vad_stream_sessions().insert(id, StreamSession(config, std::move(detector)));
  if (!stored.ok()) return lib::fail(stored.error());
  Json out = Json::object();
  out["session_id"] = id;
  return out;
}

Answer vad_stream_push(const std::string& session_id, const std::string& audio_base64) {
  auto samples = decode_pcm(audio_base64);
  if (!samples.ok()) return lib::fail(samples.error());
  // Three layers come back: the outer result fails when the table is unusable, the optional inside
  // is empty for an unknown id, and the innermost result is the push's own.
  auto pushed = vad_stream_sessions().with(session_id, [&](StreamSession& s) { return s.push(*samples); });
  if (!pushed.ok()) return lib::fail(pushed.error());
  if (!pushed->has_value()) return lib::fail("会话不存在: " + session_id);
  auto& outcome = **pushed;
  if (!outcome.ok()) return lib::fail(outcome.error());
  Json out = Json::object();
  out["closed_segments"] = segments_json(outcome->closed_segments);
  out["buffer_duration_ms"] = outcome->buffer_duration_ms;
  out["has_pending_speech"] = outcome->has_pending_speech;
  return out;
}

Answer vad_stream_flush(const std::string& session_id, std::optional<uint64_t> max_end_ms) {
  // The session leaves the table before it is flushed, so the id is spent whatever the flush
  // yields, and the last encoding does not hold the table's lock.
  auto removed = vad_stream_sessions().remove(session_id);
  if (!removed.ok()) return lib::fail(removed.error());
  if (!removed->has_value()) return lib::fail("会话不存在: " + session_id);
  auto outcome = (*removed)->flush(max_end_ms);
  kLog.debug("[VAD Stream] 会话结束: {}, 剩余段数: {}", session_id, outcome.segment ? 1 : 0);
  Json out = Json::object();
  // The page gets an array of no or one element, in the same segment form that a push uses.
  out["remaining_segments"] = Json::array();
  if (outcome.segment) out["remaining_segments"].push_back(to_json(*outcome.segment));
  out["total_speech_duration_ms"] = outcome.total_speech_duration_ms;
  return out;
}

// Cancelling an id that is not in the table is no error: it answers null just as a real cancel
// does. The removed session is destroyed on return, with its unsent audio.
Answer vad_stream_cancel(const std::string& session_id) {
  auto removed = vad_stream_sessions().remove(session_id);
  if (!removed.ok()) return lib::fail(removed.error());
  kLog.debug("[VAD Stream] 会话取消: {}", session_id);
  return Json(nullptr);
}

// ------------------------------------------------------------------ one-shot commands

Answer vad_segment_audio(const std::string& audio_base64, bool enable_opus) {
  // `started` spans the whole command, while `t` is reset before each timed step.
  const auto started = Clock::now();
  auto t = Clock::now();
  auto bytes = lib::base64_decode(audio_base64);
  if (!bytes.ok()) return lib::fail("Base64 解码失败: " + bytes.error());
  const uint64_t decode_ms = elapsed_ms(t);
  if (bytes->size() % 2 != 0) return lib::fail(std::string("无效的 PCM 数据：字节数必须为偶数"));
  t = Clock::now();
  const std::vector<int16_t> samples = vad_silero::pcm_from_le_bytes(*bytes);
  const uint64_t convert_ms = elapsed_ms(t);
  const uint64_t n = samples.size();
  const uint64_t total_duration_ms = n / kSamplesPerMs;

  // Half a second of silence after the input lets a region that runs to the end close.
  std::vector<int16_t> padded(samples);
  padded.resize(n + 8000, 0);
  t = Clock::now();
  auto regions = vad_silero::run_silero_segmentation(padded, {3, 30000, 500, 800, 0.5f}, 16000);
  if (!regions.ok()) return lib::fail(regions.error());
  const uint64_t vad_ms = elapsed_ms(t);
  kLog.debug("{} 输入: {} KB | 解码: {}ms | 转换: {}ms | VAD检测: {}ms | 音频时长: {}ms", kOneShotTag,
             audio_base64.size() / 1024, decode_ms, convert_ms, vad_ms, total_duration_ms);

  t = Clock::now();
  std::vector<AudioSegment> segments;
  uint64_t speech_ms = 0, pcm_total = 0, output_total = 0;
  uint32_t seq = 0;
  for (const auto& r : *regions) {
    // Regions are positions in the padded copy and can reach past the input, so both ends are held
    // to `n`. With n = 48000, a region 40000 to 50000 becomes 40000 to 48000, sent as 2500 ms to
    // 3000 ms.
    const uint64_t cut_start = std::min<uint64_t>(r.start, n);
    const uint64_t cut_end = std::min<uint64_t>(r.end + 4800, n);  // 300 ms more of the tail
    // A region lying wholly in the appended silence has no audio of the input to send.
    if (cut_end <= cut_start) continue;
    // Cut from `samples`, not `padded`, so the appended silence is not sent.
    std::span<const int16_t> slice(samples.data() + cut_start, cut_end - cut_start);
    AudioSegment s;
    // Counted after the skip above, so the numbers run from 0 without gaps.
    s.seq = seq++;
    s.start_ms = r.start / kSamplesPerMs;
    s.end_ms = cut_end / kSamplesPerMs;
    auto audio = encode_segment_audio(slice, enable_opus);
    if (!audio.opus_error.empty()) kLog.warn("{} Opus 编码失败，回退到 PCM: {}", kOneShotTag, audio.opus_error);
    s.audio_base64 = std::move(audio.base64);
    s.audio_format = std::move(audio.format);
    // Measured to `cut_end`, so the extra tail counts as speech here.
    speech_ms += s.end_ms - s.start_ms;
    pcm_total += slice.size() * 2;
    output_total += audio.output_bytes;
    segments.push_back(std::move(s));
  }
  // Share of the PCM size saved, before base64: 16000 bytes encoded to 4000 give 75%. It is
  // negative if the output is larger, and 0 with no segments, which avoids dividing by zero.
  const double ratio = pcm_total > 0 ? (1.0 - static_cast<double>(output_total) / static_cast<double>(pcm_total)) * 100
                                     : 0.0;
  kLog.debug("{} 编码: {}ms | 总耗时: {}ms | 片段数: {} | PCM: {} KB | 输出: {} KB | 压缩: {:.1f}%", kOneShotTag,
             elapsed_ms(t), elapsed_ms(started), segments.size(), pcm_total / 1024, output_total / 1024, ratio);

  Json out = Json::object();
  out["segments"] = segments_json(segments);
  // Length of the input itself, without the appended silence.
  out["total_duration_ms"] = total_duration_ms;
  out["speech_duration_ms"] = speech_ms;
  return out;
}

// Loads the model to find out whether it works, then discards it. A missing or unloadable model is
// a normal answer with `available` false and the reason in `info`, not a failed command.
Answer get_vad_model_status() {
  Json out = Json::object();
  auto path = vad_silero::find_silero_model_path();
  if (!path) {
    out["available"] = false;
    out["info"] = "未找到 silero_vad.onnx";
    return out;
  }
  auto vad = vad_silero::silero_vad_new(*path, 0.5f);
  out["available"] = vad.ok();
  out["info"] = vad.ok() ? std::string("Silero VAD (ONNX Runtime)") : "VAD 初始化失败: " + vad.error();
  return out;
}

// ------------------------------------------------------------------ the table

CommandTable voice_activity_commands() {
  // After the name and the function come the argument readers, in the order of the function's
  // parameters. A new parameter needs its reader at the same position.
  return {
      sync("get_vad_model_status", get_vad_model_status),
      sync("vad_segment_audio", vad_segment_audio, text("audioBase64"), flag("enableOpus")),
      sync("vad_stream_start", vad_stream_start, arguments, opt_record("config")),
      sync("vad_stream_push", vad_stream_push, text("sessionId"), text("audioBase64")),
      sync("vad_stream_flush", vad_stream_flush, text("sessionId"), opt_u64("maxEndMs")),
      sync("vad_stream_cancel", vad_stream_cancel, text("sessionId")),
  };
}

}  // namespace commands
