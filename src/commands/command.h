#pragma once
// How a command is declared: once, in its group's table, by one entry that names it, says how it
// runs and lists what its handler takes, in the handler's order:
//
//   sync("set_setting", set_setting, app_state, text("key"), text("value")),
//
// The registry, the count of commands and the command-line driver's listing all come from these
// tables. The arguments are read in the order listed, so the first bad one is the one named.
//
// How a command runs:
//   sync      inside the dispatch call, on the event loop, answering there;
//   deferred  arguments read inside the dispatch call; the handler answers later on the event
//             loop through the reply it is handed last (waits that must not hold the loop up:
//             timers, the clipboard);
//   blocking  arguments read inside the dispatch call, where a bad one is refused at once; the
//             handler then runs on the worker pool (it starts a child process or reads a whole
//             file), so the event loop is never held up by it;
//   async     on the worker pool, its arguments read there too.
//
// What a handler takes: `app_state` (the shared state), `app_handle` (the application: windows,
// shortcuts, events), `arguments` (the reader itself, for a record's own reader), and the values
// read by text, opt_text, flag, i32, opt_i32, i64, opt_i64, opt_u64, u64_or, record, opt_record.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/args.h"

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

enum class Mode { Sync, Deferred, Blocking, Async };
const char* mode_name(Mode mode);

// Settles the page's promise; called exactly once.
using ReplyFn = std::function<void(Answer)>;
// The work of a blocking command, handed to the worker pool.
using Work = std::function<Answer()>;

// One command, its handler behind its argument reading (one runner, by its mode).
struct Command {
  std::string name;
  Mode mode;
  std::function<Answer(Context&, const Args&)> sync;
  std::function<void(Context&, const Args&, ReplyFn)> deferred;
  std::function<Work(Context&, const Args&)> blocking;
  std::function<Answer(Context, const Args&)> async;
};
using CommandTable = std::vector<Command>;

// ---- what a handler takes

namespace read {

// The injected values; refused when the core did not provide them.
struct AppState {
  using type = state::AppState&;
  type operator()(Context& c, const Args& a) const;
};
struct AppHandle {
  using type = platform::App&;
  type operator()(Context& c, const Args& a) const;
};
struct Arguments {
  using type = const Args&;
  type operator()(Context&, const Args& a) const { return a; }
};

// One argument by key, read by a member of Args.
template <class T, T (lib::JsonReader::*Read)(const char*) const>
struct Key {
  using type = T;
  const char* key;
  type operator()(Context&, const Args& a) const { return (a.*Read)(key); }
};
struct U64Or {
  using type = uint64_t;
  const char* key;
  uint64_t fallback;
  type operator()(Context&, const Args& a) const { return a.opt_uint64(key).value_or(fallback); }
};

}  // namespace read

inline constexpr read::AppState app_state{};
inline constexpr read::AppHandle app_handle{};
inline constexpr read::Arguments arguments{};
constexpr read::Key<std::string, &lib::JsonReader::string> text(const char* key) { return {key}; }
constexpr read::Key<std::optional<std::string>, &lib::JsonReader::opt_string> opt_text(const char* key) { return {key}; }
constexpr read::Key<bool, &lib::JsonReader::boolean> flag(const char* key) { return {key}; }
constexpr read::Key<int32_t, &lib::JsonReader::int32> i32(const char* key) { return {key}; }
constexpr read::Key<std::optional<int32_t>, &lib::JsonReader::opt_int32> opt_i32(const char* key) { return {key}; }
constexpr read::Key<int64_t, &lib::JsonReader::int64> i64(const char* key) { return {key}; }
constexpr read::Key<std::optional<int64_t>, &lib::JsonReader::opt_int64> opt_i64(const char* key) { return {key}; }
constexpr read::Key<std::optional<uint64_t>, &lib::JsonReader::opt_uint64> opt_u64(const char* key) { return {key}; }
// The value, or `fallback` when it is missing or null.
constexpr read::U64Or u64_or(const char* key, uint64_t fallback) { return {key, fallback}; }
// A record argument, for its own reader in the handler: an object or an array.
constexpr read::Key<const Json&, &lib::JsonReader::record> record(const char* key) { return {key}; }
constexpr read::Key<const Json*, &lib::JsonReader::opt_record> opt_record(const char* key) { return {key}; }

// ---- how the handler is called

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// What a probe sees of a handler's parameters: the read values, not the injected ones.
template <class T>
void probe_value(Json& out, const T& v) {
  if constexpr (std::is_same_v<T, state::AppState> || std::is_same_v<T, platform::App> || std::is_same_v<T, Args>) {
    // injected
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      probe_value(out, *v);
    } else {
      out.push_back(nullptr);
    }
  } else if constexpr (std::is_pointer_v<T>) {
    out.push_back(v ? *v : Json(nullptr));
  } else {
    out.push_back(v);
  }
}
template <class Tuple>
Json probe_values(const Tuple& values) {
  Json out = Json::array();
  std::apply([&](const auto&... v) { (probe_value(out, v), ...); }, values);
  return out;
}

// The handler's answer; a plain value (text, flag) becomes its JSON.
template <class F, class Tuple>
Answer answer_of(const F& handler, Tuple& values) {
  if constexpr (std::is_same_v<decltype(std::apply(handler, values)), Answer>) {
    return std::apply(handler, values);
  } else {
    return Json(std::apply(handler, values));
  }
}

// The values, read in the order listed (a braced list is evaluated left to right).
template <class... R>
std::tuple<typename R::type...> read_all(Context& c, const Args& a, const R&... readers) {
  return std::tuple<typename R::type...>{readers(c, a)...};
}

}  // namespace detail

template <class F, class... R>
Command sync(std::string name, F handler, R... readers) {
  Command c{std::move(name), Mode::Sync, {}, {}, {}, {}};
  c.sync = [handler, readers...](Context& context, const Args& a) -> Answer {
    auto values = detail::read_all(context, a, readers...);
    if (const HandlerProbe* probe = a.probe()) return (*probe)(detail::probe_values(values));
    return detail::answer_of(handler, values);
  };
  return c;
}

template <class F, class... R>
Command deferred(std::string name, F handler, R... readers) {
  Command c{std::move(name), Mode::Deferred, {}, {}, {}, {}};
  c.deferred = [handler, readers...](Context& context, const Args& a, ReplyFn reply) {
    auto values = detail::read_all(context, a, readers...);
    if (const HandlerProbe* probe = a.probe()) return reply((*probe)(detail::probe_values(values)));
    std::apply([&](auto&... v) { handler(v..., std::move(reply)); }, values);
  };
  return c;
}

template <class F, class... R>
Command blocking(std::string name, F handler, R... readers) {
  Command c{std::move(name), Mode::Blocking, {}, {}, {}, {}};
  c.blocking = [handler, readers...](Context& context, const Args& a) -> Work {
    auto values = detail::read_all(context, a, readers...);
    if (const HandlerProbe* probe = a.probe())
      return [probe = *probe, read = detail::probe_values(values)] { return probe(read); };
    // The values read are carried along to the worker.
    return [handler, values]() mutable { return detail::answer_of(handler, values); };
  };
  return c;
}

template <class F, class... R>
Command async(std::string name, F handler, R... readers) {
  Command c{std::move(name), Mode::Async, {}, {}, {}, {}};
  c.async = [handler, readers...](Context context, const Args& a) -> Answer {
    auto values = detail::read_all(context, a, readers...);
    if (const HandlerProbe* probe = a.probe()) return (*probe)(detail::probe_values(values));
    return detail::answer_of(handler, values);
  };
  return c;
}

}  // namespace commands
