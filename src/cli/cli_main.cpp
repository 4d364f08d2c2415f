// sorvanel-cli: drives the core's commands without a window (tests and scripts).
//   sorvanel-cli version
//   sorvanel-cli list               every command, one per line: its name and how it runs
//   sorvanel-cli call NAME 'JSON'   one command; its JSON answer on stdout (exit 0), or its error on stderr (exit 1)
//   sorvanel-cli serve              one {"id","cmd","args"} per input line; {"id","ok"} or {"id","err"} per output line
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "commands/dispatcher.h"
#include "lib/bounded_json.h"
#include "lib/exit_codes.h"
#include "lib/logging.h"
#include "platform/files.h"
#include "platform/headless_app.h"
#include "state/app_state.h"
#include "system/audio/exit_restore.h"

namespace {
const logging::Logger kLog{"cli"};

int usage() {
  std::fprintf(stderr,
               "用法:\n  sorvanel-cli version\n  sorvanel-cli list\n  sorvanel-cli call <命令> '<JSON 参数>'\n"
               "  sorvanel-cli serve\n");
  return 2;
}

std::string unknown_command(const std::string& name) { return "Command " + name + " not found"; }

// The lines of the standard input, read in large blocks: a push carries kilobytes of base64, and
// reading them a character at a time cost more than the push itself. The last line needs no line
// end.
class LineReader {
 public:

  bool next(std::string& line) {
    for (;;) {
      if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
        line.assign(buffer_, start_, nl - start_);
        start_ = scanned_ = nl + 1;
        return true;
      }
      scanned_ = buffer_.size();
      if (ended_) {
        if (start_ == buffer_.size()) return false;
        line.assign(buffer_, start_);
        start_ = scanned_ = buffer_.size();
        return true;
      }
      buffer_.erase(0, start_);  // what was handed out already
      scanned_ -= start_;
      start_ = 0;
      char block[64 * 1024];
      auto n = platform::read_standard_input(block, sizeof block);
      if (!n || *n == 0) ended_ = true;
      else buffer_.append(block, *n);
    }
  }

 private:
  std::string buffer_;
  std::size_t start_ = 0;    // the next line begins here
  std::size_t scanned_ = 0;  // no line end between start_ and here
  bool ended_ = false;
};

// Handlers may hand back text that is not valid UTF-8 (the clipboard, a file name); the line
// written must still be JSON.
std::string to_line(const commands::Json& j) { return j.dump(-1, ' ', false, commands::Json::error_handler_t::replace); }

int call(commands::Dispatcher& d, const std::string& name, const std::string& json_text) {
  lib::BoundedJson parsed{commands::Json::object()};
  try {
    if (!json_text.empty()) parsed = lib::parse_bounded_json(json_text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "参数不是有效的 JSON: %s\n", e.what());
    return 2;
  }
  if (parsed.too_deep) {
    std::fprintf(stderr, "参数嵌套过深: %s\n", lib::too_deep_text().c_str());
    return 2;
  }
  commands::Json args = std::move(parsed.value);
  std::promise<commands::Answer> answer;
  auto fut = answer.get_future();
  if (!d.dispatch(name, std::move(args), [&](commands::Answer a) { answer.set_value(std::move(a)); })) {
    std::fprintf(stderr, "%s\n", unknown_command(name).c_str());
    return 1;
  }
  auto a = fut.get();
  if (!a.ok()) {
    std::fprintf(stderr, "%s\n", a.error().c_str());
    return 1;
  }
  std::printf("%s\n", to_line(a.value()).c_str());
  return 0;
}

int serve(commands::Dispatcher& d, platform::HeadlessApp& app) {
  std::mutex out;
  auto emit_line = [&](const commands::Json& j) {
    std::lock_guard lock(out);
    std::cout << to_line(j) << std::endl;
  };
  app.on_event = [&](const platform::HeadlessApp::Event& e) {
    emit_line(commands::Json{{"event", e.name}, {"payload", e.payload}});
  };
  // Asynchronous answers arrive from the workers; at the end of the input every call in flight
  // is still answered before serve returns (the reply captures this frame's locals).
  std::mutex pending_mutex;
  std::condition_variable pending_done;
  int pending = 0;
  auto settle = [&](const commands::Json& line) {
    emit_line(line);
    std::lock_guard lock(pending_mutex);
    if (--pending == 0) pending_done.notify_all();
  };

  LineReader input;
  std::string line;
  while (input.next(line)) {
    if (line.empty()) continue;
    lib::BoundedJson parsed;
    try {
      parsed = lib::parse_bounded_json(line);
    } catch (const std::exception& e) {
      emit_line(commands::Json{{"id", nullptr}, {"err", std::string("请求不是有效的 JSON: ") + e.what()}});
      continue;
    }
    commands::Json& req = parsed.value;
    if (!req.is_object()) {
      emit_line(commands::Json{{"id", nullptr}, {"err", "请求必须是 JSON 对象"}});
      continue;
    }
    commands::Json id = req.contains("id") ? req["id"] : commands::Json(nullptr);
    if (parsed.too_deep) {
      // An id that is itself an array or object may be what was cut short.
      if (id.is_structured()) id = nullptr;
      emit_line(commands::Json{{"id", id}, {"err", "请求嵌套过深: " + lib::too_deep_text()}});
      continue;
    }
    if (!req.contains("cmd") || !req["cmd"].is_string()) {
      emit_line(commands::Json{{"id", id}, {"err", "请求缺少字符串字段 cmd"}});
      continue;
    }
    std::string name = req["cmd"].get<std::string>();
    commands::Json args = req.contains("args") ? std::move(req["args"]) : commands::Json::object();
    {
      std::lock_guard lock(pending_mutex);
      ++pending;
    }
    bool known = d.dispatch(name, std::move(args), [id, &settle](commands::Answer a) {
      if (a.ok()) settle(commands::Json{{"id", id}, {"ok", a.value()}});
      else settle(commands::Json{{"id", id}, {"err", a.error()}});
    });
    if (!known) settle(commands::Json{{"id", id}, {"err", unknown_command(name)}});
  }
  std::unique_lock lock(pending_mutex);
  pending_done.wait(lock, [&] { return pending == 0; });
  app.on_event = nullptr;
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string verb = argv[1];
  if (verb != "version" && verb != "list" && verb != "call" && verb != "serve") return usage();
  if (verb == "list") {
    // Straight from the command tables; nothing is opened for it.
    const commands::Registry registry;
    for (const auto& c : registry.entries()) std::printf("%s %s\n", c.name.c_str(), commands::mode_name(c.mode));
    return 0;
  }
  if (verb == "call" && argc < 3) return usage();
  if (auto r = logging::init_logging({.announce_folder = false, .console_on_stderr = true}); !r) {
    std::fprintf(stderr, "无法创建日志文件: %s\n", r.error().c_str());
    return lib::kExitFatal;
  }
  if (verb == "version") {
    kLog.info("sorvanel-cli {}", SORVANEL_VERSION);
    std::printf("%s\n", SORVANEL_VERSION);
    return 0;
  }
  // Other applications silenced by set_system_mute get their volumes back however we end.
  sys::audio::restore_volumes_on_termination_signals();
  auto opened = state::open_app_state();
  if (!opened) {
    std::fprintf(stderr, "%s: %s\n", opened.error().label.c_str(), opened.error().error.full_description().c_str());
    return lib::kExitFatal;
  }
  std::shared_ptr<state::AppState> app_state = opened.value();
  platform::HeadlessApp app;
  {
    auto pool = std::make_shared<commands::WorkerPool>(4);
    commands::Dispatcher dispatcher({app_state.get(), &app}, pool);
    int rc = verb == "call" ? call(dispatcher, argv[2], argc > 3 ? argv[3] : "") : serve(dispatcher, app);
    sys::audio::restore_all_saved_volumes();
    pool.reset();
    return rc;
  }
}
