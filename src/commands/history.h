/*
 * Handlers take arguments that are already parsed and answer with JSON or an error text. History
 * rows hold only the path of a recording, while the audio itself is a file in the recordings
 * folder, so the two can be cleared separately.
 */
#pragma once
// The history, settings, data-folder and recording-file commands that tests call directly; every
// command of the group is declared in the table at the end of history.cpp.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/args.h"

namespace state {
struct AppState;
}

namespace commands {

Answer get_setting(state::AppState& state, const std::string& key);
Answer set_setting(state::AppState& state, const std::string& key, const std::string& value);
// Refuses a negative time or one above 3155760000000 ms before anything is stored; an absent time
// passes. Answers with the new row's id.
Answer save_transcription(state::AppState& state, const std::string& original_text,
                          const std::optional<std::string>& optimized_text,
                          const std::optional<std::string>& translated_text,
                          const std::optional<std::string>& audio_path, std::optional<int64_t> duration_ms,
                          std::optional<int64_t> stt_latency_ms, std::optional<int64_t> ai_latency_ms);
// An absent limit means 200 and an absent offset 0.
Answer list_transcriptions(state::AppState& state, std::optional<int32_t> limit, std::optional<int32_t> offset);
Answer delete_transcription(state::AppState& state, int64_t id);
Answer count_transcriptions(state::AppState& state, int64_t since_timestamp);
Answer search_transcriptions(state::AppState& state, const std::string& query, int64_t since_timestamp);
Answer clear_transcriptions(state::AppState& state);
Answer get_audio_dir();
// Deletes the files first, then clears the stored paths; a database failure in that second step is
// ignored.
Answer clear_audio_files(state::AppState& state);
Answer clear_transcription_audio_path(state::AppState& state, const std::string& path);
Answer clear_all_transcription_audio_paths(state::AppState& state);
Answer save_audio_file(const std::string& pcm_base64, const std::string& session_id);
Answer open_audio_file(const std::string& path);
// Answers with the file's bytes as Base64.
Answer read_audio_file(const std::string& path);

}  // namespace commands
