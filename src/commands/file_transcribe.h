#pragma once
// The media-file commands: what the tools can do, what a file holds, and its audio as Ogg/Opus or
// WAV for the cloud server (and, with the voice-activity detector, as speech slices).
#include <optional>
#include <string>

#include "commands/args.h"

namespace commands {

bool is_supported_media_file(const std::string& file_path);
bool check_ffmpeg_available();
std::optional<std::string> get_ffmpeg_version();
Answer get_file_media_info(const std::string& file_path);
Answer get_supported_formats();
Answer test_vad_timestamps(const std::string& file_path);
Answer extract_audio_for_cloud(const std::string& file_path);
Answer extract_audio_compressed(const std::string& file_path);
Answer extract_audio_with_vad(const std::string& file_path);

}  // namespace commands
