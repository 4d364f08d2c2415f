#pragma once
// One slice of 16-bit PCM in, one self-contained Ogg Opus stream out (RFC 7845 in RFC 3533
// pages): OpusHead with a pre-skip of 936, OpusTags with the vendor "Sorvanel", then one 20 ms
// packet per frame plus one frame of silence, the last page ending the stream at the granule
// that makes a decoder yield exactly the input's duration. Pure: nothing is kept between calls.
// The same stream can be built as the audio arrives (OggOpusEncoder); the one-shot call is that
// encoder handed every value at once, so both give the same bytes for the same values.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/error.h"

namespace audio::opus {

struct OpusEncodeConfig {
  uint32_t sample_rate = 16000;  // 8000, 12000, 16000, 24000 or 48000
  uint32_t bitrate = 24000;      // bit/s, handed to libopus unchanged
  uint8_t channels = 1;          // 1 or 2 (interleaved)
};

// What every speech caller passes.
inline constexpr OpusEncodeConfig kSpeechEncodeConfig{16000, 24000, 1};

inline constexpr uint16_t kPreSkip = 936;
inline constexpr const char* kVendor = "Sorvanel";

struct OpusEncodeResult {
  std::vector<uint8_t> ogg;       // the whole stream
  uint64_t encode_ms = 0;         // wall-clock time of the call, whole milliseconds
  uint64_t original_bytes = 0;    // 2 per input value
  uint64_t compressed_bytes = 0;  // ogg.size()
};

struct OpusEncodeBase64Result {
  std::string base64;  // standard base64 of `ogg`, with padding
  std::vector<uint8_t> ogg;
  uint64_t encode_ms = 0;
  uint64_t original_bytes = 0;
  uint64_t compressed_bytes = 0;
};

// Errors (checked in this order): "输入 PCM 数据为空", "不支持的采样率: <rate>",
// "不支持的声道数: <n>"; then "创建 Opus 编码器失败: ", "设置比特率失败: ", "Opus 编码失败: "
// with the libopus error, and "写入 OpusHead 失败: ", "写入 OpusTags 失败: ",
// "写入 OGG 包失败: " with the page writer's.
lib::Result<OpusEncodeResult> encode_pcm_to_ogg_opus(std::span<const int16_t> samples, const OpusEncodeConfig& config);

// The same, with the stream also as base64; errors unchanged.
lib::Result<OpusEncodeBase64Result> encode_pcm_to_ogg_opus_base64(std::span<const int16_t> samples,
                                                                  const OpusEncodeConfig& config);

// One Ogg/Opus stream built as its audio arrives: every whole frame is encoded as soon as its
// values are handed over, so finishing only encodes the last frames and writes the pages. The
// pages are written at the end, when the end granule is known.
class OggOpusEncoder {
 public:
  // Errors, in this order: "不支持的采样率: <rate>", "不支持的声道数: <n>", "创建 Opus 编码器失败: ",
  // "设置比特率失败: ", "写入 OpusHead 失败: ", "写入 OpusTags 失败: ".
  static lib::Result<OggOpusEncoder> create(const OpusEncodeConfig& config);
  OggOpusEncoder(OggOpusEncoder&&) noexcept;
  OggOpusEncoder& operator=(OggOpusEncoder&&) noexcept;
  ~OggOpusEncoder();

  // Hands over the next values; each frame they complete is encoded ("Opus 编码失败: "). After a
  // failure every later call answers the same error.
  lib::Status<std::string> append(std::span<const int16_t> values);
  // Values handed over so far.
  uint64_t values() const;
  // Takes back values from the end so that at most `values` remain handed over. Whole frames are
  // undone by going back to a kept encoder state (one every few frames, for about the last
  // second; further back the encoder starts over). Answers how many values remain: the caller
  // hands over the rest again. Only before finish().
  uint64_t rewind(uint64_t values);
  // The whole stream: the last frame filled up with zeros, one frame of silence, and every page.
  // "输入 PCM 数据为空" when nothing was handed over, "Opus 编码失败: " or "写入 OGG 包失败: ".
  // The encoder is spent afterwards.
  lib::Result<std::vector<uint8_t>> finish();

 private:
  struct State;
  explicit OggOpusEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace audio::opus
