/*
 * Finds speech in a PCM buffer in three passes and converts samples to and from little-endian
 * bytes. The scan feeds whole windows to the detector in order, opening a region at a speech
 * window and closing it after enough silence. Regions that are long enough are then joined across
 * small gaps, and the results are cut to the maximum length. A detector error ends the call
 * without partial results.
 */
#include "vad_silero/segmentation.h"

#include <algorithm>
#include <limits>

namespace vad_silero {
namespace {

constexpr uint64_t kMaxPadSamples = 2560;

// Sticks at the largest value instead of wrapping, so a huge setting stays huge rather than
// turning into a small limit.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

}  // namespace

lib::Result<std::vector<SpeechRegion>> segment_speech(SpeechDetector& detector, std::span<const int16_t> samples,
                                                      const SegmentationConfig& config, uint32_t sample_rate) {
  const uint64_t n = samples.size();
  // Whole samples per millisecond: 16000 gives 16, and 44100 gives 44 with the remainder dropped.
  // max_len multiplies first and so keeps that precision.
  const uint64_t per_ms = sample_rate / 1000;
  const uint64_t min_silence = saturating_mul(config.min_silence_ms, per_ms);
  const uint64_t min_speech = saturating_mul(config.min_speech_ms, per_ms);
  const uint64_t max_len = saturating_mul(sample_rate, config.max_segment_ms) / 1000;
  const uint64_t pad = std::min(saturating_mul(config.pad_frames, kWindowSamples), kMaxPadSamples);

  std::vector<SpeechRegion> kept;
  bool in_speech = false;
  uint64_t start = 0;
  bool silence_set = false;
  uint64_t silence_start = 0;
  // The length tested includes the padding, and the test runs before joining, so short regions
  // close together are each dropped.
  auto keep = [&](uint64_t s, uint64_t e) {
    if (e > s && e - s >= min_speech) kept.push_back({s, e});
  };

  // A last partial window is never given to the detector, though a region still open at the end
  // runs to n and covers it.
  for (uint64_t k = 0; (k + 1) * kWindowSamples <= n; ++k) {
    const uint64_t begin = k * kWindowSamples;
    const uint64_t window_end = begin + kWindowSamples;
    auto p = detector.process_chunk(samples.subspan(begin, kWindowSamples));
    if (!p.ok()) return lib::fail("VAD 推理失败: " + p.error());
    // Strictly greater: a probability equal to the threshold, or NaN, is silence.
    if (*p > config.threshold) {
      if (!in_speech) {
        start = begin > pad ? begin - pad : 0;
        in_speech = true;
      }
      silence_set = false;
      continue;
    }
    if (!in_speech) continue;
    if (!silence_set) {
      // Silence is measured from the end of the first silent window. With min_silence 1024 and
      // that window ending at 5632, the region closes at the window ending at 6656, the third
      // silent one.
      silence_start = window_end;
      silence_set = true;
    }
    if (window_end - silence_start < min_silence) continue;
    uint64_t end = std::min(silence_start + pad, n);
    in_speech = false;
    silence_set = false;
    keep(start, end);
  }
  if (in_speech) keep(start, n);

  std::vector<SpeechRegion> joined;
  for (const auto& r : kept) {
    if (!joined.empty()) {
      auto& prev = joined.back();
      // Padding can make neighbours overlap; that counts as a gap of 0 instead of wrapping below
      // zero.
      uint64_t gap = r.start > prev.end ? r.start - prev.end : 0;
      if (gap < min_silence) {
        // Ends never decrease in scan order, so this cannot shorten the earlier region.
        prev.end = r.end;
        continue;
      }
    }
    joined.push_back(r);
  }

  // A maximum length of 0 means no cutting (cutting into pieces of 0 samples never ends).
  if (max_len == 0) return joined;
  std::vector<SpeechRegion> pieces;
  for (const auto& r : joined) {
    if (r.end - r.start <= max_len) {
      pieces.push_back(r);
      continue;
    }
    // The last piece takes what remains: 0 to 1000 with max_len 400 gives 0-400, 400-800 and
    // 800-1000. Pieces are not checked against min_speech again.
    for (uint64_t s = r.start; s < r.end; s += max_len) {
      pieces.push_back({s, std::min(s + max_len, r.end)});
    }
  }
  return pieces;
}

lib::Result<std::vector<SpeechRegion>> run_silero_segmentation(std::span<const int16_t> samples,
                                                               const SegmentationConfig& config,
                                                               uint32_t sample_rate) {
  auto path = find_silero_model_path();
  if (!path) return lib::fail(std::string("未找到 silero_vad.onnx"));
  auto vad = silero_vad_new(*path, config.threshold);
  if (!vad.ok()) return lib::fail("VAD 加载失败: " + vad.error());
  return segment_speech(**vad, samples, config, sample_rate);
}

std::vector<int16_t> pcm_from_le_bytes(std::span<const uint8_t> bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Going through uint16_t keeps the bit pattern: bytes FE FF become 0xFFFE, which is -2.
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  return out;
}

std::vector<uint8_t> pcm_to_le_bytes(std::span<const int16_t> samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto u = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<uint8_t>(u & 0xff);
    out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  return out;
}

}  // namespace vad_silero
