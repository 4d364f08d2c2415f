#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <atomic>
#include <exception>

namespace commands {
namespace {

struct Known {
  const char* name;
  Mode mode;
};
// Every command the page may call, with its mode.
constexpr Known kCommands[] = {
    {"greet", Mode::Sync},
    {"get_config", Mode::Sync},
    {"get_setting", Mode::Sync},
    {"set_setting", Mode::Sync},
    {"save_transcription", Mode::Sync},
    {"list_transcriptions", Mode::Sync},
    {"delete_transcription", Mode::Sync},
    {"delete_transcriptions_before_days", Mode::Sync},
    {"count_transcriptions", Mode::Sync},
    {"search_transcriptions", Mode::Sync},
    {"clear_transcriptions", Mode::Sync},
    {"update_transcription_optimized_text", Mode::Sync},
    {"get_token_stats", Mode::Sync},
    {"get_db_size", Mode::Sync},
    {"get_db_path", Mode::Sync},
    {"get_log_dir", Mode::Sync},
    {"get_audio_dir", Mode::Sync},
    {"open_folder", Mode::Sync},
    {"clear_logs", Mode::Sync},
    {"clear_audio_files", Mode::Sync},
    {"clear_transcription_audio_path", Mode::Sync},
    {"clear_all_transcription_audio_paths", Mode::Sync},
    {"save_audio_file", Mode::Sync},
    {"open_audio_file", Mode::Sync},
    {"read_audio_file", Mode::Sync},
    {"register_hotkey", Mode::Sync},
    {"unregister_hotkey", Mode::Sync},
    {"is_hotkey_registered", Mode::Sync},
    {"copy_to_clipboard", Mode::Sync},
    {"paste_text", Mode::Sync},
    {"read_clipboard", Mode::Sync},
    {"set_system_mute", Mode::Sync},
    {"get_system_mute", Mode::Sync},
    {"disable_webview_status_bar", Mode::Sync},
    {"set_titlebar_color", Mode::Sync},
    {"write_prompt_debug_log", Mode::Sync},
    {"read_prompt_debug_log", Mode::Sync},
    {"delete_prompt_debug_log", Mode::Sync},
    {"write_text_file", Mode::Sync},
    {"check_file_format_supported", Mode::Sync},
    {"get_file_media_info", Mode::Sync},
    {"check_ffmpeg_status", Mode::Sync},
    {"get_supported_formats", Mode::Sync},
    {"get_vad_model_status", Mode::Sync},
    {"vad_segment_audio", Mode::Sync},
    {"vad_stream_start", Mode::Sync},
    {"vad_stream_push", Mode::Sync},
    {"vad_stream_flush", Mode::Sync},
    {"vad_stream_cancel", Mode::Sync},
    {"test_vad_timestamps", Mode::Async},
    {"extract_audio_for_cloud", Mode::Async},
    {"extract_audio_compressed", Mode::Async},
    {"extract_audio_with_vad", Mode::Async},
    {"test_provider_connection", Mode::Async},
    {"call_llm_api", Mode::Async},
};
static_assert(std::size(kCommands) == 55);

// A deferred handler may fail after it has taken the reply; the page's promise settles once.
ReplyFn once(ReplyFn reply) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, reply = std::move(reply)](Answer a) {
    if (!answered->exchange(true)) reply(std::move(a));
  };
}

Answer not_available(std::string_view name) { return lib::fail(fmt::format("命令暂不可用: {}", name)); }

// Runs a handler so that nothing but an answer leaves it.
template <class F>
Answer guarded(std::string_view name, F&& f) {
  try {
    return f();
  } catch (const ArgumentError& e) {
    return lib::fail(std::string(e.what()));
  } catch (const std::exception& e) {
    return lib::fail(fmt::format("命令执行失败 ({}): {}", name, e.what()));
  } catch (...) {
    return lib::fail(fmt::format("命令执行失败 ({})", name));
  }
}

}  // namespace

Registry::Registry() {
  for (const auto& k : kCommands) {
    std::string name = k.name;
    Entry e{name, k.mode, {}, {}, {}, {}, {}};
    if (k.mode == Mode::Sync) {
      e.sync = [name](Context&, const Args&) { return not_available(name); };
    } else {
      e.async = [name](const Args&) { return not_available(name); };
    }
    entries_.push_back(std::move(e));
  }
}

Registry::Entry& Registry::slot(std::string_view name, Mode mode) {
  for (auto& e : entries_) {
    if (e.name == name) {
      if (e.mode != mode) throw std::logic_error(fmt::format("command {} registered with the wrong mode", name));
      return e;
    }
  }
  throw std::logic_error(fmt::format("unknown command registered: {}", name));
}

void Registry::sync(std::string_view name, SyncHandler handler) {
  auto& e = slot(name, Mode::Sync);
  e.deferred = nullptr;
  e.blocking = nullptr;
  e.sync = std::move(handler);
}
void Registry::deferred(std::string_view name, DeferredHandler handler) {
  auto& e = slot(name, Mode::Sync);
  e.sync = nullptr;
  e.blocking = nullptr;
  e.deferred = std::move(handler);
}
void Registry::blocking(std::string_view name, BlockingHandler handler) {
  auto& e = slot(name, Mode::Sync);
  e.sync = nullptr;
  e.deferred = nullptr;
  e.blocking = std::move(handler);
}
void Registry::async(std::string_view name, AsyncHandler handler) { slot(name, Mode::Async).async = std::move(handler); }
void Registry::probe(std::string_view name, HandlerProbe probe) {
  const Entry* e = find(name);
  if (e == nullptr) throw std::logic_error(fmt::format("unknown command probed: {}", name));
  slot(name, e->mode).probe = std::move(probe);
}

const Registry::Entry* Registry::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

Dispatcher::Dispatcher(Context context, std::shared_ptr<WorkerPool> pool)
    : context_(context), pool_(std::move(pool)) {
  register_all_commands(registry_);
}

bool Dispatcher::dispatch(const std::string& name, Json args, Reply reply) {
  const Registry::Entry* entry = registry_.find(name);
  if (entry == nullptr) return false;
  const HandlerProbe* probe = entry->probe ? &entry->probe : nullptr;
  if (entry->mode == Mode::Sync && entry->deferred) {
    Args reader(entry->name, args, probe);
    // Once its arguments are read the handler owns the reply; a failure before that answers here.
    ReplyFn settle = once(std::move(reply));
    Answer early = guarded(entry->name, [&]() -> Answer {
      entry->deferred(context_, reader, settle);
      return Json(nullptr);
    });
    if (!early.ok()) settle(std::move(early));
    return true;
  }
  if (entry->mode == Mode::Sync && entry->blocking) {
    Args reader(entry->name, args, probe);
    Work work;
    Answer refused = guarded(entry->name, [&]() -> Answer {
      work = entry->blocking(context_, reader);
      return Json(nullptr);
    });
    if (!refused.ok()) {
      reply(std::move(refused));
      return true;
    }
    pool_->post([name = entry->name, work = std::move(work), reply = std::move(reply)] { reply(guarded(name, work)); });
    return true;
  }
  if (entry->mode == Mode::Sync) {
    Args reader(entry->name, args, probe);
    reply(guarded(entry->name, [&] { return entry->sync(context_, reader); }));
    return true;
  }
  // The arguments are read inside the task, after this call has returned.
  pool_->post([name = entry->name, handler = entry->async, probe = entry->probe, args = std::move(args),
               reply = std::move(reply)] {
    Args reader(name, args, probe ? &probe : nullptr);
    reply(guarded(name, [&] { return handler(reader); }));
  });
  return true;
}

}  // namespace commands
