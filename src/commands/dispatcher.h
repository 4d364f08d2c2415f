#pragma once
// The one entry of page calls: selects one of the 55 commands by its exact name, reads its
// arguments, runs its handler (inline; on the worker pool for the six asynchronous ones and for
// the synchronous ones that block) and answers with a JSON value or one error string.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.h"
#include "commands/worker_pool.h"
#include "lib/error.h"

namespace platform {
class App;
}
namespace state {
struct AppState;
}

namespace commands {

// What the core injects into handlers.
struct Context {
  state::AppState* state = nullptr;
  platform::App* app = nullptr;
};

enum class Mode { Sync, Async };
// Settles the page's promise; called exactly once.
using ReplyFn = std::function<void(Answer)>;
using SyncHandler = std::function<Answer(Context&, const Args&)>;
// A synchronous command whose work waits on the event loop (timers, the clipboard): its
// arguments are read inside the dispatch call and it answers later on the event-loop thread.
using DeferredHandler = std::function<void(Context&, const Args&, ReplyFn)>;
using AsyncHandler = std::function<Answer(const Args&)>;
// A synchronous command whose work blocks (it starts a child process or reads a whole file): its
// arguments are read inside the dispatch call, where a bad one is refused at once, and the work
// it hands back runs on the worker pool, so the event loop is never held up by it.
using Work = std::function<Answer()>;
using BlockingHandler = std::function<Work(Context&, const Args&)>;

// Each command group fills in its own entries (register_*_commands below).
class Registry {
 public:
  void sync(std::string_view name, SyncHandler handler);
  void deferred(std::string_view name, DeferredHandler handler);
  void async(std::string_view name, AsyncHandler handler);
  void blocking(std::string_view name, BlockingHandler handler);
  void probe(std::string_view name, HandlerProbe probe);

  struct Entry {
    std::string name;
    Mode mode;
    SyncHandler sync;
    DeferredHandler deferred;
    AsyncHandler async;
    BlockingHandler blocking;
    HandlerProbe probe;  // tests only: replaces the handler behind the argument reading
  };
  const Entry* find(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }
  Registry();

 private:
  Entry& slot(std::string_view name, Mode mode);
  std::vector<Entry> entries_;
};

// Fills in every command's argument reading and handler call (dispatcher_table.cpp).
void register_all_commands(Registry&);

class Dispatcher {
 public:
  using Reply = ReplyFn;
  Dispatcher(Context context, std::shared_ptr<WorkerPool> pool);

  // Returns false, without answering, for a name that is not one of the commands. Otherwise
  // answers exactly once through `reply`: before returning for a synchronous command, later from
  // a worker thread for an asynchronous or blocking one (a blocking one refused for a bad
  // argument answers before returning).
  bool dispatch(const std::string& name, Json args, Reply reply);
  const Registry& registry() const { return registry_; }
  // Tests only: the named command still reads its arguments, then calls `probe` instead of its
  // handler. Set before dispatching.
  void probe_handler(std::string_view name, HandlerProbe probe) { registry_.probe(name, std::move(probe)); }

 private:
  Context context_;
  std::shared_ptr<WorkerPool> pool_;
  Registry registry_;
};

}  // namespace commands
