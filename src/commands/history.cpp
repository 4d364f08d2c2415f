// Placeholder handlers, until this group is built.
#include "commands/handlers.h"

namespace commands {

Answer get_setting(state::AppState& /*state*/, const std::string& /*key*/) {
  return lib::fail(std::string("命令暂不可用: get_setting"));
}

Answer set_setting(state::AppState& /*state*/, const std::string& /*key*/, const std::string& /*value*/) {
  return lib::fail(std::string("命令暂不可用: set_setting"));
}

Answer save_transcription(state::AppState& /*state*/, const std::string& /*original_text*/, const std::optional<std::string>& /*optimized_text*/, const std::optional<std::string>& /*translated_text*/, const std::optional<std::string>& /*audio_path*/, std::optional<int64_t> /*duration_ms*/, std::optional<int64_t> /*stt_latency_ms*/, std::optional<int64_t> /*ai_latency_ms*/) {
  return lib::fail(std::string("命令暂不可用: save_transcription"));
}

Answer list_transcriptions(state::AppState& /*state*/, std::optional<int32_t> /*limit*/, std::optional<int32_t> /*offset*/) {
  return lib::fail(std::string("命令暂不可用: list_transcriptions"));
}

Answer delete_transcription(state::AppState& /*state*/, int64_t /*id*/) {
  return lib::fail(std::string("命令暂不可用: delete_transcription"));
}

Answer delete_transcriptions_before_days(state::AppState& /*state*/, int32_t /*days*/) {
  return lib::fail(std::string("命令暂不可用: delete_transcriptions_before_days"));
}

Answer count_transcriptions(state::AppState& /*state*/, int64_t /*since_timestamp*/) {
  return lib::fail(std::string("命令暂不可用: count_transcriptions"));
}

Answer search_transcriptions(state::AppState& /*state*/, const std::string& /*query*/, int64_t /*since_timestamp*/) {
  return lib::fail(std::string("命令暂不可用: search_transcriptions"));
}

Answer clear_transcriptions(state::AppState& /*state*/) {
  return lib::fail(std::string("命令暂不可用: clear_transcriptions"));
}

Answer update_transcription_optimized_text(state::AppState& /*state*/, int64_t /*id*/, const std::optional<std::string>& /*optimized_text*/) {
  return lib::fail(std::string("命令暂不可用: update_transcription_optimized_text"));
}

Answer get_token_stats(state::AppState& /*state*/, int32_t /*days*/) {
  return lib::fail(std::string("命令暂不可用: get_token_stats"));
}

Answer get_db_size(state::AppState& /*state*/) {
  return lib::fail(std::string("命令暂不可用: get_db_size"));
}

Answer get_db_path(state::AppState& /*state*/) {
  return lib::fail(std::string("命令暂不可用: get_db_path"));
}

Answer get_log_dir() {
  return lib::fail(std::string("命令暂不可用: get_log_dir"));
}

Answer get_audio_dir() {
  return lib::fail(std::string("命令暂不可用: get_audio_dir"));
}

Answer open_folder(const std::string& /*path*/) {
  return lib::fail(std::string("命令暂不可用: open_folder"));
}

Answer clear_logs() {
  return lib::fail(std::string("命令暂不可用: clear_logs"));
}

Answer clear_audio_files(state::AppState& /*state*/) {
  return lib::fail(std::string("命令暂不可用: clear_audio_files"));
}

Answer clear_transcription_audio_path(state::AppState& /*state*/, const std::string& /*path*/) {
  return lib::fail(std::string("命令暂不可用: clear_transcription_audio_path"));
}

Answer clear_all_transcription_audio_paths(state::AppState& /*state*/) {
  return lib::fail(std::string("命令暂不可用: clear_all_transcription_audio_paths"));
}

Answer save_audio_file(const std::string& /*pcm_base64*/, const std::string& /*session_id*/) {
  return lib::fail(std::string("命令暂不可用: save_audio_file"));
}

Answer open_audio_file(const std::string& /*path*/) {
  return lib::fail(std::string("命令暂不可用: open_audio_file"));
}

Answer read_audio_file(const std::string& /*path*/) {
  return lib::fail(std::string("命令暂不可用: read_audio_file"));
}

}  // namespace commands
