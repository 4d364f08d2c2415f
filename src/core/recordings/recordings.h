#pragma once
// Recording files: 16 kHz mono 16-bit PCM behind a 44-byte WAV header, kept in the folder
// `recordings` beside the executable. Errors are texts as the commands report them.
#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace core::recordings {

// `recordings` beside the running executable, not created. Fails with "无法获取应用路径: {}"
// or "无法获取应用目录".
lib::Result<std::filesystem::path> folder();
// The same, created with any missing parent (the system's message alone when that fails).
lib::Result<std::filesystem::path> ensure_folder();

inline constexpr std::size_t kWavHeaderSize = 44;
// The fixed header for 16 kHz mono 16-bit PCM with `data_bytes` bytes of samples.
std::array<uint8_t, kWavHeaderSize> wav_header(uint32_t data_bytes);

// The part of a session id that goes into a file name: its first 8 bytes, cut back to a
// character boundary, keeping only A-Z, a-z, 0-9, "_" and "-" (no separators, dots or options).
std::string session_id_part(std::string_view session_id);
// "%Y%m%d_%H%M%S_<session id part>"
std::string file_stem(const std::tm& local_time, std::string_view session_id);

// Writes header and samples to a new file "<stem>.wav" in `folder` (or "<stem>_2.wav", "_3" ...
// when the name is taken: an existing recording is never replaced). The bytes go to a temporary
// file first, which is renamed into place only once complete, so a failed write leaves nothing
// behind. Fails with the system's message.
lib::Result<std::filesystem::path> write_new_wav(const std::filesystem::path& folder, const std::string& stem,
                                                 const std::vector<uint8_t>& pcm);

// Resolves `path` (links included) and accepts it only as a regular file inside `folder`.
// Answers the resolved path, or the reason for the refusal. The caller has checked that
// something exists at `path`.
lib::Result<std::filesystem::path> resolve_recording(const std::filesystem::path& folder, const std::string& path);

// Larger than any recording the program makes (about 1 h 49 min of speech): a bigger file is
// refused rather than read into memory (and again as base64 for the page).
inline constexpr std::uint64_t kMaxRecordingBytes = 200ull * 1024 * 1024;

// The whole content of a file that resolve_recording accepted, at most `max_bytes` long; the
// system's message, or "文件过大 (…)", on failure.
lib::Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxRecordingBytes);

}  // namespace core::recordings
