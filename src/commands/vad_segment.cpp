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

SegmentAudio encode_segment_audio(std::span<const int16_t> samples, bool opus, OpusEncodeFn encoder) {
  SegmentAudio out;
  if (opus) {
    auto r = encoder(samples, audio::opus::kSpeechEncodeConfig);
    if (r.ok()) {
      out.base64 = lib::base64_encode(r->ogg);
      out.format = kFormatOggOpus;
      out.output_bytes = r->compressed_bytes;
      out.encode_ms = r->encode_ms;
      return out;
    }
    out.opus_error = r.error();
  }
  auto bytes = vad_silero::pcm_to_le_bytes(samples);
  out.base64 = lib::base64_encode(bytes);
  out.format = kFormatPcm;
  out.output_bytes = bytes.size();
  return out;
}

}  // namespace commands::vad
