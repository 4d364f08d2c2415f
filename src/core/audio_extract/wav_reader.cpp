/*
 * Walks the chunks of a WAV image held in memory and hands back a view of its sample bytes without
 * copying them. find_wav_pcm checks the length and the two header tags, then steps from chunk to
 * chunk; a format chunk has to pass is_pcm16 before a data chunk is accepted. The returned span
 * points into the caller's buffer, so that buffer must outlive it.
 */
#include "core/audio_extract/wav_reader.h"

#include <cstring>

namespace core::audio_extract {
namespace {

uint16_t u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift, since a plain int shifted by 24 could reach
// the sign bit.
uint32_t u32le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint16_t kFormatPcm = 0x0001;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The KSDATAFORMAT_SUBTYPE_PCM GUID that an extensible header names for integer PCM.
constexpr uint8_t kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

WavError malformed(const char* why) { return {WavError::Kind::Malformed, std::string("无效的 WAV 文件: ") + why}; }
WavError not_pcm16() { return {WavError::Kind::NotPcm16, "不支持的 WAV 音频格式: 仅支持 16 位 PCM"}; }

bool is_pcm16(std::span<const uint8_t> fmt) {
  if (fmt.size() < 16) return false;
  uint16_t tag = u16le(&fmt[0]);
  uint16_t bits = u16le(&fmt[14]);
  if (bits != 16) return false;
  if (tag == kFormatPcm) return true;
  // The subtype GUID fills bytes 24 to 39, so a shorter extensible body cannot be compared.
  if (tag != kFormatExtensible || fmt.size() < 40) return false;
  return std::memcmp(&fmt[24], kSubtypePcm, sizeof kSubtypePcm) == 0;
}

}  // namespace

lib::Result<std::span<const uint8_t>, WavError> find_wav_pcm(std::span<const uint8_t> file) {
  if (file.size() < kMinWavBytes) return lib::fail(WavError{WavError::Kind::TooSmall, "WAV 文件太小"});
  if (std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return lib::fail(malformed("缺少 RIFF/WAVE 头"));

  bool have_fmt = false;
  uint64_t pos = 12;  // 64-bit so that a huge chunk size cannot wrap around
  while (pos + 8 <= file.size()) {
    const uint8_t* head = file.data() + pos;
    uint64_t size = u32le(head + 4);
    uint64_t body = pos + 8;
    // Cannot wrap below zero: the loop condition guarantees body <= file.size().
    uint64_t available = file.size() - body;
    if (std::memcmp(head, "data", 4) == 0) {
      if (!have_fmt) return lib::fail(malformed("data 块之前缺少 fmt 块"));
      return file.subspan(body, std::min(size, available));
    }
    if (size > available) break;  // a chunk running past the end: nothing after it can be trusted
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (!is_pcm16(file.subspan(body, size))) return lib::fail(not_pcm16());
      have_fmt = true;
    }
    // An odd body is followed by one pad byte: size 5 at pos 12 gives body 20 and the next pos 26.
    pos = body + size + (size & 1);
  }
  return lib::fail(malformed("缺少 data 块"));
}

}  // namespace core::audio_extract
