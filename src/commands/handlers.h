#pragma once
// Every command handler, by group. The dispatcher table (dispatcher_table.cpp) reads the
// arguments and calls these; each group's file defines its own handlers and writes its answers
// (records in their field order) as JSON. Errors are the texts the page sees.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/dispatcher.h"

namespace platform {
class App;
}
namespace state {
struct AppState;
}

namespace commands {

// A handler that answers later on the event-loop thread (a wait that must not block the loop).
using Reply = Dispatcher::Reply;

// ---- core (core_commands.cpp)
std::string greet(const std::string& name);
Answer get_config(state::AppState& state);

// ---- history and settings store (history.cpp)
Answer get_setting(state::AppState& state, const std::string& key);
Answer set_setting(state::AppState& state, const std::string& key, const std::string& value);
Answer save_transcription(state::AppState& state, const std::string& original_text,
                          const std::optional<std::string>& optimized_text,
                          const std::optional<std::string>& translated_text,
                          const std::optional<std::string>& audio_path, std::optional<int64_t> duration_ms,
                          std::optional<int64_t> stt_latency_ms, std::optional<int64_t> ai_latency_ms);
Answer list_transcriptions(state::AppState& state, std::optional<int32_t> limit, std::optional<int32_t> offset);
Answer delete_transcription(state::AppState& state, int64_t id);
Answer delete_transcriptions_before_days(state::AppState& state, int32_t days);
Answer count_transcriptions(state::AppState& state, int64_t since_timestamp);
Answer search_transcriptions(state::AppState& state, const std::string& query, int64_t since_timestamp);
Answer clear_transcriptions(state::AppState& state);
Answer update_transcription_optimized_text(state::AppState& state, int64_t id,
                                           const std::optional<std::string>& optimized_text);
Answer get_token_stats(state::AppState& state, int32_t days);
Answer get_db_size(state::AppState& state);
Answer get_db_path(state::AppState& state);
Answer get_log_dir();
Answer get_audio_dir();
Answer open_folder(const std::string& path);
Answer clear_logs();
Answer clear_audio_files(state::AppState& state);
Answer clear_transcription_audio_path(state::AppState& state, const std::string& path);
Answer clear_all_transcription_audio_paths(state::AppState& state);
Answer save_audio_file(const std::string& pcm_base64, const std::string& session_id);
Answer open_audio_file(const std::string& path);
Answer read_audio_file(const std::string& path);

// ---- desktop integration (system.cpp)
Answer register_hotkey(platform::App& app, const std::string& shortcut, const std::string& action);
Answer unregister_hotkey(platform::App& app, const std::string& shortcut);
Answer is_hotkey_registered(platform::App& app, const std::string& shortcut);
Answer copy_to_clipboard(const std::string& text);
void paste_text(const std::string& text, uint64_t delay_ms, Reply reply);
void read_clipboard(Reply reply);
Answer disable_webview_status_bar(platform::App& app, const std::string& label);
Answer set_titlebar_color(platform::App& app, const std::string& label, const std::string& bg_color,
                          const std::optional<std::string>& text_color);
Answer write_prompt_debug_log(const std::string& content);
Answer read_prompt_debug_log();
Answer delete_prompt_debug_log();
// Writes only to a path the user chose in a save dialog of this run (App::is_chosen_save_path).
Answer write_text_file(platform::App& app, const std::string& path, const std::string& content);

// ---- audio-session suppression (audio.cpp)
Answer set_system_mute(bool mute);
Answer get_system_mute();

// ---- voice activity (vad.cpp)
Answer get_vad_model_status();
Answer vad_segment_audio(const std::string& audio_base64, bool enable_opus);
// `config` is the VadStreamConfig value (an object, or an array in field order), or null when
// absent; its reader refuses bad values through args.refuse("config", ...).
Answer vad_stream_start(const Args& args, const Json* config);
Answer vad_stream_push(const std::string& session_id, const std::string& audio_base64);
Answer vad_stream_flush(const std::string& session_id, std::optional<uint64_t> max_end_ms);
Answer vad_stream_cancel(const std::string& session_id);

// ---- media files (file_transcribe.cpp)
bool is_supported_media_file(const std::string& file_path);
bool check_ffmpeg_available();
std::optional<std::string> get_ffmpeg_version();
Answer get_file_media_info(const std::string& file_path);
Answer get_supported_formats();
Answer test_vad_timestamps(const std::string& file_path);
Answer extract_audio_for_cloud(const std::string& file_path);
Answer extract_audio_compressed(const std::string& file_path);
Answer extract_audio_with_vad(const std::string& file_path);

// ---- language-model client (network.cpp); each reads its `args` record itself
Answer test_provider_connection(const Args& args, const Json& record);
Answer call_llm_api(const Args& args, const Json& record);

}  // namespace commands
