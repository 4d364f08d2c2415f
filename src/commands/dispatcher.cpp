/*
 * Finds a command by name and runs it the way its mode demands. Registry gathers the groups'
 * tables at construction; Dispatcher looks an entry up, wraps its JSON in Args and calls the
 * entry's runner inside guarded, which turns exceptions into error answers for the caller's reply.
 * Sync and deferred runners start on the calling thread, while blocking and async handlers run on
 * the pool.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <stdexcept>

#include "commands/groups.h"
#include "platform/app.h"
#include "state/app_state.h"

namespace commands {

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::Sync: return "sync";
    case Mode::Deferred: return "deferred";
    case Mode::Blocking: return "blocking";
    case Mode::Async: return "async";
  }
  return "";
}

namespace read {
AppState::type AppState::operator()(Context& c, const Args& a) const {
  // `state` names the injected value here, not something the page sends: get_config without it
  // answers "invalid args `state` for command `get_config`: the application state is not managed".
  if (c.state == nullptr) a.refuse("state", "the application state is not managed");
  return *c.state;
}
AppHandle::type AppHandle::operator()(Context& c, const Args& a) const {
  if (c.app == nullptr) a.refuse("app", "the application handle is missing");
  return *c.app;
}
}  // namespace read

namespace {

// A deferred handler may fail after it has taken the reply; the page's promise settles once.
ReplyFn once(ReplyFn reply) {
  // The returned function gets copied, so the flag sits behind a shared_ptr: the copies share it,
  // and exchange lets only the first caller through, even across threads.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, reply = std::move(reply)](Answer a) {
    if (!answered->exchange(true)) reply(std::move(a));
  };
}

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
  for (auto group : {core_commands, history_commands, desktop_commands, audio_commands, voice_activity_commands,
                     media_file_commands, language_model_commands}) {
    for (auto& command : group()) {
      // Names must be unique across groups, since find stops at the first match and a second entry
      // could never be reached.
      if (find(command.name) != nullptr) throw std::logic_error("command declared twice: " + command.name);
      entries_.push_back(Entry{std::move(command), {}});
    }
  }
}

const Registry::Entry* Registry::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

void Registry::probe(std::string_view name, HandlerProbe probe) {
  for (auto& e : entries_) {
    if (e.name == name) {
      e.probe = std::move(probe);
      return;
    }
  }
  throw std::logic_error(fmt::format("unknown command probed: {}", name));
}

Dispatcher::Dispatcher(Context context, std::shared_ptr<WorkerPool> pool)
    : context_(context), pool_(std::move(pool)) {}

bool Dispatcher::dispatch(const std::string& name, Json args, Reply reply) {
  const Registry::Entry* entry = registry_.find(name);
  // False leaves reply uncalled, so the caller must answer for an unknown name itself.
  if (entry == nullptr) return false;
  const HandlerProbe* probe = entry->probe ? &entry->probe : nullptr;
  switch (entry->mode) {
    case Mode::Sync: {
      Args reader(entry->name, args, probe);
      reply(guarded(entry->name, [&] { return entry->sync(context_, reader); }));
      return true;
    }
    case Mode::Deferred: {
      Args reader(entry->name, args, probe);
      // Once its arguments are read the handler owns the reply; a failure before that answers here.
      ReplyFn settle = once(std::move(reply));
      Answer early = guarded(entry->name, [&]() -> Answer {
        entry->deferred(context_, reader, settle);
        return Json(nullptr);
      });
      // The null success value is dropped, since the handler answers through settle. If it replied
      // and then threw, once swallows this second answer.
      if (!early.ok()) settle(std::move(early));
      return true;
    }
    case Mode::Blocking: {
      Args reader(entry->name, args, probe);
      Work work;
      Answer refused = guarded(entry->name, [&]() -> Answer {
        // This reads the arguments and returns the work without running the handler, so after a
        // refusal nothing is queued.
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
    case Mode::Async:
      // The arguments are read inside the task, after this call has returned.
      pool_->post([name = entry->name, run = entry->async, probe = entry->probe, context = context_,
                   args = std::move(args), reply = std::move(reply)] {
        // Args keeps a view of the name and a pointer to the probe, so both come from the task's
        // own captures. The state and app behind context are not copied and must outlive the task.
        Args reader(name, args, probe ? &probe : nullptr);
        reply(guarded(name, [&] { return run(context, reader); }));
      });
      return true;
  }
  return false;
}

}  // namespace commands
