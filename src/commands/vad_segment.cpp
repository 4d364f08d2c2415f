/*
 * Turns a segment's samples into base64 audio, Ogg/Opus or PCM, and a finished segment into the
 * JSON object that the page receives.
 */
#include "commands/vad_segment.h"

#include "lib/base64.h"
#include "vad_silero/segmentation.h"

namespace commands::vad {

Json to_json(const AudioSegment& s) {
  Json j = Json::object();
  j["seq"] = s.seq;
  j["start_ms"] = s.start_ms;
  j["end_ms"] = s.end_ms;
  j["audio_base64"] = s.audio_base64;
  j["audio_format"] = s.audio_format;
  return j;
}

SegmentAudio segment_audio(std::span<const int16_t> samples, const lib::Result<audio::opus::OpusEncodeResult>* opus) {
  SegmentAudio out;
  if (opus != nullptr) {
    if (opus->ok()) {
      out.base64 = lib::base64_encode((*opus)->ogg);
      out.format = kFormatOggOpus;
      out.output_bytes = (*opus)->compressed_bytes;
      out.encode_ms = (*opus)->encode_ms;
      return out;
    }
    // The reason is kept while the PCM below fills the rest, so a failed encoding costs size, not
    // audio.
    out.opus_error = opus->error();
  }
  auto bytes = vad_silero::pcm_to_le_bytes(samples);
  out.base64 = lib::base64_encode(bytes);
  out.format = kFormatPcm;
  out.output_bytes = bytes.size();
  return out;
}

SegmentAudio encode_segment_audio(std::span<const int16_t> samples, bool opus, OpusEncodeFn encoder) {
  // Null, unlike a failed result, leaves `opus_error` empty, so callers log no fallback.
  if (!opus) return segment_audio(samples, nullptr);
  auto r = encoder(samples, audio::opus::kSpeechEncodeConfig);
  return segment_audio(samples, &r);
}

}  // namespace commands::vad
