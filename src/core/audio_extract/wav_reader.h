#pragma once
// Finding the 16-bit PCM samples of a WAV file held in memory.
#include <cstdint>
#include <span>
#include <string>

#include "lib/error.h"

namespace core::audio_extract {

// The smallest file taken as a WAV: the canonical 44-byte header.
inline constexpr size_t kMinWavBytes = 44;

struct WavError {
  enum class Kind {
    TooSmall,   // under kMinWavBytes; each command has its own text for this
    Malformed,  // no RIFF/WAVE header, or no "fmt " or "data" chunk within the file
    NotPcm16,   // the data is not 16-bit integer PCM
  };
  Kind kind;
  std::string text;
};

// The payload of the first "data" chunk. Chunks are walked after the 12-byte RIFF header (id,
// little-endian size, body padded to an even length) and never read past the end of the file;
// a "data" chunk whose size runs past the end (a cut-off recording) yields the bytes that are there.
// The "fmt " chunk before it must describe 16-bit PCM.
lib::Result<std::span<const uint8_t>, WavError> find_wav_pcm(std::span<const uint8_t> file);

}  // namespace core::audio_extract
