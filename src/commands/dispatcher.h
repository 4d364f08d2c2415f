#pragma once
// The one entry of page calls: selects a command by its exact name, reads its arguments, runs its
// handler (inline; on the worker pool for the asynchronous and the blocking ones) and answers with
// a JSON value or one error string. The commands are declared in their groups' tables
// (commands/groups.h, commands/command.h).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/args.h"
#include "commands/command.h"
#include "commands/worker_pool.h"
#include "lib/error.h"

namespace commands {

// Every command of every group, by name.
class Registry {
 public:
  struct Entry : Command {
    HandlerProbe probe;  // tests only: replaces the handler behind the argument reading
  };
  Registry();
  const Entry* find(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }
  void probe(std::string_view name, HandlerProbe probe);

 private:
  std::vector<Entry> entries_;
};

class Dispatcher {
 public:
  using Reply = ReplyFn;
  Dispatcher(Context context, std::shared_ptr<WorkerPool> pool);

  // Returns false, without answering, for a name that is not one of the commands. Otherwise
  // answers exactly once through `reply`: before returning for a synchronous command, later for a
  // deferred one, from a worker thread for an asynchronous or blocking one (a blocking one
  // refused for a bad argument answers before returning).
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
