// Placeholder handlers, until this group is built.
#include "commands/handlers.h"

namespace commands {

bool is_supported_media_file(const std::string& /*file_path*/) {
  return false;
}

bool check_ffmpeg_available() {
  return false;
}

std::optional<std::string> get_ffmpeg_version() {
  return std::nullopt;
}

Answer get_file_media_info(const std::string& /*file_path*/) {
  return lib::fail(std::string("命令暂不可用: get_file_media_info"));
}

Answer get_supported_formats() {
  return lib::fail(std::string("命令暂不可用: get_supported_formats"));
}

Answer test_vad_timestamps(const std::string& /*file_path*/) {
  return lib::fail(std::string("命令暂不可用: test_vad_timestamps"));
}

Answer extract_audio_for_cloud(const std::string& /*file_path*/) {
  return lib::fail(std::string("命令暂不可用: extract_audio_for_cloud"));
}

Answer extract_audio_compressed(const std::string& /*file_path*/) {
  return lib::fail(std::string("命令暂不可用: extract_audio_compressed"));
}

Answer extract_audio_with_vad(const std::string& /*file_path*/) {
  return lib::fail(std::string("命令暂不可用: extract_audio_with_vad"));
}

}  // namespace commands
