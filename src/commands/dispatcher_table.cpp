// The argument reading of every command, in the order the handlers take them.
#include "commands/dispatcher.h"
#include "commands/handlers.h"
#include "state/app_state.h"

namespace commands {
namespace {
state::AppState& st(Context& c) {
  if (c.state == nullptr) throw ArgumentError("state not managed");
  return *c.state;
}
platform::App& app(Context& c) {
  if (c.app == nullptr) throw ArgumentError("application handle missing");
  return *c.app;
}
Answer null_json() { return Json(nullptr); }
}  // namespace

void register_all_commands(Registry& r) {
  // ---- core
  r.sync("greet", [](Context&, const Args& a) -> Answer { return Json(greet(a.string("name"))); });
  r.sync("get_config", [](Context& c, const Args&) { return get_config(st(c)); });
  r.sync("check_file_format_supported",
         [](Context&, const Args& a) -> Answer { return Json(is_supported_media_file(a.string("filePath"))); });
  r.sync("check_ffmpeg_status", [](Context&, const Args&) -> Answer {
    Json status = Json::object();
    status["available"] = check_ffmpeg_available();
    auto version = get_ffmpeg_version();
    status["version"] = version ? Json(*version) : Json(nullptr);
    return status;
  });

  // ---- history and settings store
  r.sync("get_setting", [](Context& c, const Args& a) { return get_setting(st(c), a.string("key")); });
  r.sync("set_setting", [](Context& c, const Args& a) {
    auto key = a.string("key");
    auto value = a.string("value");
    return set_setting(st(c), key, value);
  });
  r.sync("save_transcription", [](Context& c, const Args& a) {
    auto original = a.string("originalText");
    auto optimized = a.opt_string("optimizedText");
    auto translated = a.opt_string("translatedText");
    auto audio_path = a.opt_string("audioPath");
    auto duration = a.opt_int64("durationMs");
    auto stt = a.opt_int64("sttLatencyMs");
    auto ai = a.opt_int64("aiLatencyMs");
    return save_transcription(st(c), original, optimized, translated, audio_path, duration, stt, ai);
  });
  r.sync("list_transcriptions", [](Context& c, const Args& a) {
    auto limit = a.opt_int32("limit");
    auto offset = a.opt_int32("offset");
    return list_transcriptions(st(c), limit, offset);
  });
  r.sync("delete_transcription", [](Context& c, const Args& a) { return delete_transcription(st(c), a.int64("id")); });
  r.sync("delete_transcriptions_before_days",
         [](Context& c, const Args& a) { return delete_transcriptions_before_days(st(c), a.int32("days")); });
  r.sync("count_transcriptions",
         [](Context& c, const Args& a) { return count_transcriptions(st(c), a.int64("sinceTimestamp")); });
  r.sync("search_transcriptions", [](Context& c, const Args& a) {
    auto query = a.string("query");
    auto since = a.int64("sinceTimestamp");
    return search_transcriptions(st(c), query, since);
  });
  r.sync("clear_transcriptions", [](Context& c, const Args&) { return clear_transcriptions(st(c)); });
  r.sync("update_transcription_optimized_text", [](Context& c, const Args& a) {
    auto id = a.int64("id");
    auto text = a.opt_string("optimizedText");
    return update_transcription_optimized_text(st(c), id, text);
  });
  r.sync("get_token_stats", [](Context& c, const Args& a) { return get_token_stats(st(c), a.int32("days")); });
  r.sync("get_db_size", [](Context& c, const Args&) { return get_db_size(st(c)); });
  r.sync("get_db_path", [](Context& c, const Args&) { return get_db_path(st(c)); });
  r.sync("get_log_dir", [](Context&, const Args&) { return get_log_dir(); });
  r.sync("get_audio_dir", [](Context&, const Args&) { return get_audio_dir(); });
  r.sync("open_folder", [](Context&, const Args& a) { return open_folder(a.string("path")); });
  r.sync("clear_logs", [](Context&, const Args&) { return clear_logs(); });
  r.sync("clear_audio_files", [](Context& c, const Args&) { return clear_audio_files(st(c)); });
  r.sync("clear_transcription_audio_path",
         [](Context& c, const Args& a) { return clear_transcription_audio_path(st(c), a.string("path")); });
  r.sync("clear_all_transcription_audio_paths",
         [](Context& c, const Args&) { return clear_all_transcription_audio_paths(st(c)); });
  r.sync("save_audio_file", [](Context&, const Args& a) {
    auto pcm = a.string("pcmBase64");
    auto session = a.string("sessionId");
    return save_audio_file(pcm, session);
  });
  r.sync("open_audio_file", [](Context&, const Args& a) { return open_audio_file(a.string("path")); });
  r.sync("read_audio_file", [](Context&, const Args& a) { return read_audio_file(a.string("path")); });

  // ---- desktop integration
  r.sync("register_hotkey", [](Context& c, const Args& a) {
    auto& application = app(c);
    auto shortcut = a.string("shortcut");
    auto action = a.string("action");
    return register_hotkey(application, shortcut, action);
  });
  r.sync("unregister_hotkey", [](Context& c, const Args& a) {
    auto& application = app(c);
    return unregister_hotkey(application, a.string("shortcut"));
  });
  r.sync("is_hotkey_registered", [](Context& c, const Args& a) {
    auto& application = app(c);
    return is_hotkey_registered(application, a.string("shortcut"));
  });
  r.sync("copy_to_clipboard", [](Context&, const Args& a) { return copy_to_clipboard(a.string("text")); });
  r.deferred("paste_text", [](Context&, const Args& a, ReplyFn reply) {
    auto text = a.string("text");
    auto delay = a.opt_uint64("delayMs").value_or(100);  // the one default the dispatcher applies
    paste_text(text, delay, std::move(reply));
  });
  r.deferred("read_clipboard", [](Context&, const Args&, ReplyFn reply) { read_clipboard(std::move(reply)); });
  r.sync("set_system_mute", [](Context&, const Args& a) { return set_system_mute(a.boolean("mute")); });
  r.sync("get_system_mute", [](Context&, const Args&) { return get_system_mute(); });
  r.sync("disable_webview_status_bar", [](Context& c, const Args& a) {
    auto& application = app(c);
    return disable_webview_status_bar(application, a.string("label"));
  });
  r.sync("set_titlebar_color", [](Context& c, const Args& a) {
    auto& application = app(c);
    auto label = a.string("label");
    auto bg = a.string("bgColor");
    auto text = a.opt_string("textColor");
    return set_titlebar_color(application, label, bg, text);
  });
  r.sync("write_prompt_debug_log", [](Context&, const Args& a) { return write_prompt_debug_log(a.string("content")); });
  r.sync("read_prompt_debug_log", [](Context&, const Args&) { return read_prompt_debug_log(); });
  r.sync("delete_prompt_debug_log", [](Context&, const Args&) { return delete_prompt_debug_log(); });
  r.sync("write_text_file", [](Context& c, const Args& a) {
    auto& application = app(c);
    auto path = a.string("path");
    auto content = a.string("content");
    return write_text_file(application, path, content);
  });

  // ---- voice activity
  r.sync("get_vad_model_status", [](Context&, const Args&) { return get_vad_model_status(); });
  r.sync("vad_segment_audio", [](Context&, const Args& a) {
    auto audio = a.string("audioBase64");
    auto opus = a.boolean("enableOpus");
    return vad_segment_audio(audio, opus);
  });
  r.sync("vad_stream_start", [](Context&, const Args& a) { return vad_stream_start(a, a.opt_object("config")); });
  r.sync("vad_stream_push", [](Context&, const Args& a) {
    auto session = a.string("sessionId");
    auto audio = a.string("audioBase64");
    return vad_stream_push(session, audio);
  });
  r.sync("vad_stream_flush", [](Context&, const Args& a) {
    auto session = a.string("sessionId");
    auto max_end = a.opt_uint64("maxEndMs");
    return vad_stream_flush(session, max_end);
  });
  r.sync("vad_stream_cancel", [](Context&, const Args& a) { return vad_stream_cancel(a.string("sessionId")); });

  // ---- media files
  r.sync("get_file_media_info", [](Context&, const Args& a) { return get_file_media_info(a.string("filePath")); });
  r.sync("get_supported_formats", [](Context&, const Args&) { return get_supported_formats(); });
  r.async("test_vad_timestamps", [](const Args& a) { return test_vad_timestamps(a.string("filePath")); });
  r.async("extract_audio_for_cloud", [](const Args& a) { return extract_audio_for_cloud(a.string("filePath")); });
  r.async("extract_audio_compressed", [](const Args& a) { return extract_audio_compressed(a.string("filePath")); });
  r.async("extract_audio_with_vad", [](const Args& a) { return extract_audio_with_vad(a.string("filePath")); });

  // ---- language-model client
  r.async("test_provider_connection", [](const Args& a) { return test_provider_connection(a, a.object("args")); });
  r.async("call_llm_api", [](const Args& a) { return call_llm_api(a, a.object("args")); });
  (void)null_json;
}

}  // namespace commands
