#pragma once
// One-shot speech segmentation: a whole buffer of 16 kHz mono PCM in, the speech regions out.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/error.h"
#include "vad_silero/silero_vad.h"

namespace vad_silero {

struct SegmentationConfig {
  uint64_t pad_frames = 0;      // padding in 512-sample windows, capped at 2560 samples
  uint64_t max_segment_ms = 0;  // longer regions are cut into pieces of this length; 0: no cutting
  uint64_t min_speech_ms = 0;   // shorter regions are dropped
  uint64_t min_silence_ms = 0;  // silence that closes a region; smaller gaps are joined
  float threshold = 0.5f;       // a window is speech when its probability is greater
};

// [start, end) in samples of the buffer passed; end never exceeds its length.
struct SpeechRegion {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const SpeechRegion&) const = default;
};

// Finds the model, builds a fresh runner with config.threshold and segments the samples.
// Errors: "未找到 silero_vad.onnx", "VAD 加载失败: <runner text>", "VAD 推理失败: <library text>".
// `sample_rate` only converts the millisecond values; the model is always told 16000.
lib::Result<std::vector<SpeechRegion>> run_silero_segmentation(std::span<const int16_t> samples,
                                                               const SegmentationConfig& config,
                                                               uint32_t sample_rate);

// The scan, join and cut over a given detector (one new stream). Inference failures are
// "VAD 推理失败: <text>".
lib::Result<std::vector<SpeechRegion>> segment_speech(SpeechDetector& detector, std::span<const int16_t> samples,
                                                      const SegmentationConfig& config, uint32_t sample_rate);

// Every pair of bytes, low byte first, as one signed 16-bit sample; a trailing odd byte is ignored.
std::vector<int16_t> pcm_from_le_bytes(std::span<const uint8_t> bytes);

// The samples as 16-bit little-endian bytes (the inverse of pcm_from_le_bytes).
std::vector<uint8_t> pcm_to_le_bytes(std::span<const int16_t> samples);

}  // namespace vad_silero
