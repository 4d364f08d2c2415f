#pragma once
// One closed speech segment as the page receives it, shared by the streaming sessions, the
// one-shot segmentation command and the file voice-activity command.
#include <cstdint>
#include <span>
#include <string>

#include "audio/opus/ogg_opus_encoder.h"
#include "commands/args.h"

namespace commands::vad {

inline constexpr const char* kFormatOggOpus = "audio_ogg_opus";
inline constexpr const char* kFormatPcm = "pcm_s16le";

struct AudioSegment {
  uint32_t seq = 0;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string audio_base64;  // standard base64 with padding
  std::string audio_format;  // kFormatOggOpus (one whole Ogg/Opus stream) or kFormatPcm
};

// {seq, start_ms, end_ms, audio_base64, audio_format}, in that order.
Json to_json(const AudioSegment& segment);

// The encoded audio of one segment.
struct SegmentAudio {
  std::string base64;
  std::string format;       // kFormatOggOpus or kFormatPcm
  uint64_t output_bytes = 0;  // Ogg bytes, or the PCM byte count
  uint64_t encode_ms = 0;     // the encoder's own time; 0 for PCM
  std::string opus_error;   // why Opus fell back to PCM; empty when it did not
};

using OpusEncodeFn = lib::Result<audio::opus::OpusEncodeResult> (*)(std::span<const int16_t>,
                                                                      const audio::opus::OpusEncodeConfig&);

// The audio of a segment from its Ogg/Opus encoding (null when Opus is switched off): the stream
// on success, otherwise the samples as 16-bit little-endian PCM, labelled kFormatPcm, with the
// reason.
SegmentAudio segment_audio(std::span<const int16_t> samples,
                           const lib::Result<audio::opus::OpusEncodeResult>* opus);

// Ogg/Opus with {16000, 24000, 1} when `opus` is true and encoding succeeds; otherwise the
// samples as 16-bit little-endian PCM, labelled kFormatPcm. `encoder` is replaceable for tests.
SegmentAudio encode_segment_audio(std::span<const int16_t> samples, bool opus,
                                  OpusEncodeFn encoder = &audio::opus::encode_pcm_to_ogg_opus);

}  // namespace commands::vad
