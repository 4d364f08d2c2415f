#pragma once
// The streaming voice-activity commands, which tests and benchmarks call directly; every command
// of the group is declared in the table at the end of vad.cpp.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/args.h"

namespace commands {

// `config` is the VadStreamConfig value (an object, or an array in field order), or null when
// absent; its reader refuses bad values through args.refuse("config", ...).
Answer vad_stream_start(const Args& args, const Json* config);
Answer vad_stream_push(const std::string& session_id, const std::string& audio_base64);
Answer vad_stream_flush(const std::string& session_id, std::optional<uint64_t> max_end_ms);
Answer vad_stream_cancel(const std::string& session_id);

}  // namespace commands
