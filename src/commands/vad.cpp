// Placeholder handlers, until this group is built.
#include "commands/handlers.h"

namespace commands {

Answer get_vad_model_status() {
  return lib::fail(std::string("命令暂不可用: get_vad_model_status"));
}

Answer vad_segment_audio(const std::string& /*audio_base64*/, bool /*enable_opus*/) {
  return lib::fail(std::string("命令暂不可用: vad_segment_audio"));
}

Answer vad_stream_start(const Args& /*args*/, const Json* /*config*/) {
  return lib::fail(std::string("命令暂不可用: vad_stream_start"));
}

Answer vad_stream_push(const std::string& /*session_id*/, const std::string& /*audio_base64*/) {
  return lib::fail(std::string("命令暂不可用: vad_stream_push"));
}

Answer vad_stream_flush(const std::string& /*session_id*/, std::optional<uint64_t> /*max_end_ms*/) {
  return lib::fail(std::string("命令暂不可用: vad_stream_flush"));
}

Answer vad_stream_cancel(const std::string& /*session_id*/) {
  return lib::fail(std::string("命令暂不可用: vad_stream_cancel"));
}

}  // namespace commands
