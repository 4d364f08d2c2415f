// The argument reading of every command, in the order the handlers take them. Arguments are read
// into locals first, one statement each, so that the first bad key in table order is the one named.
#include <type_traits>

#include "commands/dispatcher.h"
#include "commands/handlers.h"
#include "platform/app.h"
#include "state/app_state.h"

namespace commands {
namespace {
// The dereference after the check relies on refuse not returning. The handlers that need the state
// call this before they read a key, so with no state and a bad key together, the refusal names
// "state".
state::AppState& st(Context& c, const Args& a) {
  if (c.state == nullptr) a.refuse("state", "the application state is not managed");
  return *c.state;
}
platform::App& app(Context& c, const Args& a) {
  if (c.app == nullptr) a.refuse("app", "the application handle is missing");
  return *c.app;
}

// What a probe sees of a handler's parameters: the read values, not the injected ones.
void probe_value(Json&, const state::AppState&) {}
void probe_value(Json&, const platform::App&) {}
void probe_value(Json&, const Args&) {}
void probe_value(Json& out, const std::string& s) { out.push_back(s); }
// A null pointer stands for an object that was left out. It still fills its slot, as JSON null.
void probe_value(Json& out, const Json* record) { out.push_back(record ? *record : Json(nullptr)); }
void probe_value(Json& out, const Json& record) { out.push_back(record); }
template <class T>
  requires std::is_arithmetic_v<T>
void probe_value(Json& out, T v) {
  // bool counts as arithmetic in C++, so flags come through here along with the integers, and v
  // keeps its own type on the way into the array. The constraint keeps pointers and strings on
  // their own overloads.
  out.push_back(v);
}
template <class T>
void probe_value(Json& out, const std::optional<T>& v) {
  // An empty optional pushes null instead of nothing, so a value keeps its position whatever was
  // left out before it. This template has to stay below the arithmetic one: lookup for a plain
  // number sees just the overloads declared earlier.
  if (v) {
    probe_value(out, *v);
  } else {
    out.push_back(nullptr);
  }
}
template <class... A>
Json probe_values(const A&... values) {
  // Starts as an array, so a handler without read values gives [] and not null. The comma fold
  // runs left to right, which makes the array order the parameter order. For list_transcriptions
  // with limit 20 and no offset, the state adds nothing and the result is [20, null].
  Json out = Json::array();
  (probe_value(out, values), ...);
  return out;
}

template <class F, class... A>
Answer answer_of(F&& handler, A&&... values) {
  // A handler that can fail returns Answer and is passed through unchanged; a plain result is
  // wrapped as a JSON value, so the bool from is_supported_media_file becomes true or false. The
  // test is for exactly Answer, and the branch not taken is not instantiated for that handler.
  if constexpr (std::is_same_v<std::invoke_result_t<F, A...>, Answer>) {
    return handler(std::forward<A>(values)...);
  } else {
    return Json(handler(std::forward<A>(values)...));
  }
}

// Calls the handler with the values read (or the test probe in its place).
template <class F, class... A>
Answer call(const Args& a, F&& handler, A&&... values) {
  // The arguments were evaluated before this body starts, so a bad key is refused with or without
  // a probe. The probe gets the values as lvalues, and they are forwarded just once, to the real
  // handler.
  if (const HandlerProbe* probe = a.probe()) return (*probe)(probe_values(values...));
  return answer_of(std::forward<F>(handler), std::forward<A>(values)...);
}
// The same, as work for the worker pool: the values read are carried along.
template <class F, class... A>
Work work(const Args& a, F handler, A... values) {
  // The probe is copied and its values are turned into JSON now, on the calling thread, so the job
  // keeps no pointer into the Args it came from.
  if (const HandlerProbe* probe = a.probe()) return [probe = *probe, read = probe_values(values...)] { return probe(read); };
  // Parameters are taken by value and moved into the closure because the job may run after the
  // command's lambda has returned. The closure is not mutable, so the handler sees the values as
  // const and has to accept them that way.
  return [handler, ... values = std::move(values)] { return answer_of(handler, values...); };
}
// The same for a handler that answers later through the reply.
template <class F, class... A>
void call_deferred(const Args& a, ReplyFn reply, F&& handler, A&&... values) {
  // With a probe set, the reply is used at once and the handler is skipped, which keeps the count
  // at one answer.
  if (const HandlerProbe* probe = a.probe()) return reply((*probe)(probe_values(values...)));
  // The reply goes last, after the read values, and is moved: from here on the handler alone owns
  // the duty to answer.
  handler(std::forward<A>(values)..., std::move(reply));
}
}  // namespace

// The registering method fixes the shape of the lambda. A sync one returns its Answer; a blocking
// one reads its arguments first and returns the remaining work as a job; a deferred one is handed
// the reply; an async one gets Args without a Context, so it can reach neither the state nor the
// application handle.
void register_all_commands(Registry& r) {
  // ---- core
  r.sync("greet", [](Context&, const Args& a) { return call(a, greet, a.string("name")); });
  r.sync("get_config", [](Context& c, const Args& a) { return call(a, get_config, st(c, a)); });
  r.sync("check_file_format_supported",
         [](Context&, const Args& a) { return call(a, is_supported_media_file, a.string("filePath")); });
  // Composed here: FfmpegStatus is built by the dispatcher from the two media helpers.
  r.blocking("check_ffmpeg_status", [](Context&, const Args& a) {
    // Both helpers are called inside the job, so the wait for them falls on a worker and not on
    // the thread that dispatched the call. The job has no captures, and a probe for this command
    // sees [].
    return work(a, [] {
      Json status = Json::object();
      status["available"] = check_ffmpeg_available();
      auto version = get_ffmpeg_version();
      status["version"] = version ? Json(*version) : Json(nullptr);
      return status;
    });
  });

  // ---- history and settings store
  r.sync("get_setting", [](Context& c, const Args& a) {
    auto& s = st(c, a);
    auto key = a.string("key");
    return call(a, get_setting, s, key);
  });
  r.sync("set_setting", [](Context& c, const Args& a) {
    // The reads are separate statements because C++ leaves the evaluation order of call arguments
    // unspecified. With both keys missing, this order makes "key" the one named, whatever the
    // compiler.
    auto& s = st(c, a);
    auto key = a.string("key");
    auto value = a.string("value");
    return call(a, set_setting, s, key, value);
  });
  r.sync("save_transcription", [](Context& c, const Args& a) {
    auto& s = st(c, a);
    auto original = a.string("originalText");
    // From here on the keys may be absent, and absence is handed to the handler as such. A call
    // with just originalText "hi" shows a probe ["hi", null, null, null, null, null, null].
    auto optimized = a.opt_string("optimizedText");
    auto translated = a.opt_string("translatedText");
    auto audio_path = a.opt_string("audioPath");
    auto duration = a.opt_int64("durationMs");
    auto stt = a.opt_int64("sttLatencyMs");
    auto ai = a.opt_int64("aiLatencyMs");
    return call(a, save_transcription, s, original, optimized, translated, audio_path, duration, stt, ai);
  });
  r.sync("list_transcriptions", [](Context& c, const Args& a) {
    auto& s = st(c, a);
    // No default is filled in for either value; the handler decides what a missing limit or offset
    // means.
    auto limit = a.opt_int32("limit");
    auto offset = a.opt_int32("offset");
    return call(a, list_transcriptions, s, limit, offset);
  });
  r.sync("delete_transcription", [](Context& c, const Args& a) {
    auto& s = st(c, a);
    auto id = a.int64("id");
    return call(a, delete_transcription, s, id);
  });
  r.sync("delete_transcriptions_before_days", [](Context& c, const Args& a) {
    auto& s = st(c, a);
    auto days = a.int32("days");
    return call(a, delete_transcriptions_before_days, s, days);
  });
  r.sync("count_transcriptions", [](Context& c, const Args& a) {
    auto& s = st(c, a);
    auto since = a.int64("sinceTimestamp");
    return call(a, count_transcriptions, s, since);
  });
  r.sync("search_transcriptions", [](Context& c, const Args& a) {
    auto& s = st(c, a);
    auto query = a.string("query");
    auto since = a.int64("sinceTimestamp");
    return call(a, search_transcriptions, s, query, since);
  });
  // A single read can stand inside the call, as there is no second one whose order could matter.
  r.sync("clear_transcriptions", [](Context& c, const Args& a) { return call(a, clear_transcriptions, st(c, a)); });
  r.sync("update_transcription_optimized_text", [](Context& c, const Args& a) {
    auto& s = st(c, a);
    auto id = a.int64("id");
    // Optional, so the handler can tell a missing text from an empty one.
    auto text = a.opt_string("optimizedText");
    return call(a, update_transcription_optimized_text, s, id, text);
  });
  r.sync("get_token_stats", [](Context& c, const Args& a) {
    auto& s = st(c, a);
    auto days = a.int32("days");
    return call(a, get_token_stats, s, days);
  });
  r.sync("get_db_size", [](Context& c, const Args& a) { return call(a, get_db_size, st(c, a)); });
  r.sync("get_db_path", [](Context& c, const Args& a) { return call(a, get_db_path, st(c, a)); });
  r.sync("get_log_dir", [](Context&, const Args& a) { return call(a, get_log_dir); });
  r.sync("get_audio_dir", [](Context&, const Args& a) { return call(a, get_audio_dir); });
  r.sync("open_folder", [](Context&, const Args& a) { return call(a, open_folder, a.string("path")); });
  r.sync("clear_logs", [](Context&, const Args& a) { return call(a, clear_logs); });
  r.sync("clear_audio_files", [](Context& c, const Args& a) { return call(a, clear_audio_files, st(c, a)); });
  r.sync("clear_transcription_audio_path", [](Context& c, const Args& a) {
    auto& s = st(c, a);
    auto path = a.string("path");
    return call(a, clear_transcription_audio_path, s, path);
  });
  r.sync("clear_all_transcription_audio_paths",
         [](Context& c, const Args& a) { return call(a, clear_all_transcription_audio_paths, st(c, a)); });
  r.sync("save_audio_file", [](Context&, const Args& a) {
    auto pcm = a.string("pcmBase64");
    auto session = a.string("sessionId");
    return call(a, save_audio_file, pcm, session);
  });
  r.sync("open_audio_file", [](Context&, const Args& a) { return call(a, open_audio_file, a.string("path")); });
  // The path is a temporary that moves into the job, so it outlives this lambda.
  r.blocking("read_audio_file", [](Context&, const Args& a) { return work(a, read_audio_file, a.string("path")); });

  // ---- desktop integration
  r.sync("register_hotkey", [](Context& c, const Args& a) {
    // Same order as with the state: the application handle is checked before the keys are read.
    auto& application = app(c, a);
    auto shortcut = a.string("shortcut");
    auto action = a.string("action");
    return call(a, register_hotkey, application, shortcut, action);
  });
  r.sync("unregister_hotkey", [](Context& c, const Args& a) {
    auto& application = app(c, a);
    auto shortcut = a.string("shortcut");
    return call(a, unregister_hotkey, application, shortcut);
  });
  r.sync("is_hotkey_registered", [](Context& c, const Args& a) {
    auto& application = app(c, a);
    auto shortcut = a.string("shortcut");
    return call(a, is_hotkey_registered, application, shortcut);
  });
  r.sync("copy_to_clipboard", [](Context&, const Args& a) { return call(a, copy_to_clipboard, a.string("text")); });
  r.deferred("paste_text", [](Context&, const Args& a, ReplyFn reply) {
    // Both values are passed on as lvalues of this lambda, which ends before a late answer.
    // Whatever paste_text needs after it returns, it has to hold as its own copy.
    auto text = a.string("text");
    // A missing delayMs becomes 100 before the call, so a probe sees the number and not null. An
    // explicit 0 stays 0.
    uint64_t delay = a.opt_uint64("delayMs").value_or(100);  // the one default the dispatcher applies
    call_deferred(a, std::move(reply), paste_text, text, delay);
  });
  r.deferred("read_clipboard",
             [](Context&, const Args& a, ReplyFn reply) { call_deferred(a, std::move(reply), read_clipboard); });
  r.sync("set_system_mute", [](Context&, const Args& a) { return call(a, set_system_mute, a.boolean("mute")); });
  r.sync("get_system_mute", [](Context&, const Args& a) { return call(a, get_system_mute); });
  r.sync("disable_webview_status_bar", [](Context& c, const Args& a) {
    auto& application = app(c, a);
    auto label = a.string("label");
    return call(a, disable_webview_status_bar, application, label);
  });
  r.sync("set_titlebar_color", [](Context& c, const Args& a) {
    auto& application = app(c, a);
    auto label = a.string("label");
    auto bg = a.string("bgColor");
    auto text = a.opt_string("textColor");
    return call(a, set_titlebar_color, application, label, bg, text);
  });
  r.sync("write_prompt_debug_log",
         [](Context&, const Args& a) { return call(a, write_prompt_debug_log, a.string("content")); });
  r.blocking("read_prompt_debug_log", [](Context&, const Args& a) { return work(a, read_prompt_debug_log); });
  r.sync("delete_prompt_debug_log", [](Context&, const Args& a) { return call(a, delete_prompt_debug_log); });
  r.sync("write_text_file", [](Context& c, const Args& a) {
    auto& application = app(c, a);
    auto path = a.string("path");
    auto content = a.string("content");
    return call(a, write_text_file, application, path, content);
  });

  // ---- voice activity
  r.sync("get_vad_model_status", [](Context&, const Args& a) { return call(a, get_vad_model_status); });
  r.sync("vad_segment_audio", [](Context&, const Args& a) {
    auto audio = a.string("audioBase64");
    auto opus = a.boolean("enableOpus");
    return call(a, vad_segment_audio, audio, opus);
  });
  // The handler takes Args itself besides the optional object. A probe skips Args and sees one
  // slot, the object or null.
  r.sync("vad_stream_start", [](Context&, const Args& a) { return call(a, vad_stream_start, a, a.opt_object("config")); });
  r.sync("vad_stream_push", [](Context&, const Args& a) {
    auto session = a.string("sessionId");
    auto audio = a.string("audioBase64");
    return call(a, vad_stream_push, session, audio);
  });
  r.sync("vad_stream_flush", [](Context&, const Args& a) {
    auto session = a.string("sessionId");
    auto max_end = a.opt_uint64("maxEndMs");
    return call(a, vad_stream_flush, session, max_end);
  });
  r.sync("vad_stream_cancel", [](Context&, const Args& a) { return call(a, vad_stream_cancel, a.string("sessionId")); });

  // ---- media files
  r.blocking("get_file_media_info",
             [](Context&, const Args& a) { return work(a, get_file_media_info, a.string("filePath")); });
  r.sync("get_supported_formats", [](Context&, const Args& a) { return call(a, get_supported_formats); });
  // This lambda uses call and not work: it already runs on a worker thread, so the handler can
  // block right here.
  r.async("test_vad_timestamps", [](const Args& a) { return call(a, test_vad_timestamps, a.string("filePath")); });
  r.async("extract_audio_for_cloud", [](const Args& a) { return call(a, extract_audio_for_cloud, a.string("filePath")); });
  r.async("extract_audio_compressed",
          [](const Args& a) { return call(a, extract_audio_compressed, a.string("filePath")); });
  r.async("extract_audio_with_vad", [](const Args& a) { return call(a, extract_audio_with_vad, a.string("filePath")); });

  // ---- language-model client
  r.async("test_provider_connection", [](const Args& a) { return call(a, test_provider_connection, a, a.object("args")); });
  r.async("call_llm_api", [](const Args& a) { return call(a, call_llm_api, a, a.object("args")); });
}

}  // namespace commands
