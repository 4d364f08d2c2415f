#include "app/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "app/app_context.h"
#include "app/page_config.h"
#include "app/shell_reactions.h"
#include "commands/dispatcher.h"
#include "lib/exit_codes.h"
#include "lib/logging.h"
#include "lib/text.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/threads.h"
#include "state/app_state.h"
#include "system/audio/session_suppression.h"
#include "system/hotkey.h"
#include "vad_silero/silero_vad.h"

namespace app {

namespace {
const logging::Logger kLog{"lib"};
using Clock = std::chrono::steady_clock;

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "gen-app-context";  // the kernel keeps 15 characters
constexpr const char* kShellStartFailed = "外壳应用启动失败";
constexpr auto kHandOverTimeout = std::chrono::seconds(5);
constexpr std::chrono::milliseconds kVoiceModelKeptUnused{30'000};

int fatal(const std::string& label, const std::string& description) {
  std::fprintf(stderr, "%s: %s\n", label.c_str(), description.c_str());
  std::fflush(stderr);
  return lib::kExitFatal;
}

// Makes the executable's folder the working folder; relative fall-back paths resolve there.
void change_to_executable_folder() {
  auto folder = platform::executable_folder();
  if (!folder) return;
  std::error_code ec;
  std::filesystem::current_path(*folder, ec);
  if (ec) std::fprintf(stderr, "[警告] 无法切换工作目录: %s\n", lib::os_error_text(ec).c_str());
}

// Builds the application context: a large record of constants, on a thread with a big stack.
lib::Result<platform::AppContext, std::string> build_context_on_thread() {
  std::optional<platform::AppContext> context;
  bool panicked = false;
  auto started = platform::run_on_thread_with_stack(kContextThreadStack, kContextThreadName, [&] {
    try {
      context = build_app_context();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "panic: %s\n", e.what());
      panicked = true;
    } catch (...) {
      panicked = true;
    }
  });
  if (!started) return lib::fail(lib::os_error_text(started.error()));
  if (panicked || !context) {
    std::fprintf(stderr, "the generated application context panicked during its creation\n");
    std::fflush(stderr);
    std::_Exit(lib::kExitFatal);
  }
  return std::move(*context);
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

}  // namespace

int run(int argc, char** argv) {
  platform::return_freed_memory_promptly();
  change_to_executable_folder();
  const auto started = Clock::now();
  const bool automation = has_flag(argc, argv, "--automation");

  // A later start hands over to the running instance before it touches the log files or the
  // database, so it can neither clean the running instance's logs nor find the database locked.
  std::optional<platform::InstanceLock> instance;
  if (auto lock = platform::InstanceLock::acquire(platform::instance_folder()); !lock) {
    std::fprintf(stderr, "[警告] 无法检查是否已有实例在运行: %s\n", lock.error().c_str());
  } else if (!lock->primary()) {
    if (auto handed = lock->hand_over(kHandOverTimeout); !handed) return fatal(kShellStartFailed, handed.error());
    std::fprintf(stderr, "程序已在运行，已切换到正在运行的窗口\n");
    return lib::kExitOk;
  } else {
    instance = std::move(lock).value();
  }

  if (auto r = logging::init_logging(); !r) return fatal("无法创建日志文件", r.error());
  kLog.info("索瓦 AI 启动中...");

  auto opened = state::open_app_state();
  if (!opened) return fatal(opened.error().label, opened.error().error.full_description());
  std::shared_ptr<state::AppState> app_state = opened.value();
  kLog.info("初始化完成，正在启动外壳应用，启动总耗时 {}", lib::format_duration(Clock::now() - started));

  StartupHotkeys hotkeys;
  if (auto v = app_state->db.get_setting("hotkey_recording"); v && v.value()) hotkeys.recording = *v.value();
  if (auto v = app_state->db.get_setting("hotkey_bubble"); v && v.value()) hotkeys.bubble = *v.value();

  auto reactions = std::make_shared<ShellReactions>(sys::hotkey::unregister_all_shortcuts);
  platform::ShellHooks hooks;
  hooks.setup = [hotkeys](platform::App& app) { register_startup_hotkeys(app, hotkeys, sys::hotkey::register_shortcut); };
  hooks.window_event = [reactions](platform::App& app, const std::string& label, platform::WindowEvent e) {
    reactions->on_window_event(app, label, e);
  };
  hooks.second_instance = [reactions](platform::App& app) { reactions->on_second_instance(app); };
  // The loop also ends on SIGINT and SIGTERM, so other programs get their volumes back then too.
  hooks.exiting = [reactions](platform::App& app) {
    reactions->on_exit(app);
    sys::audio::restore_all_saved_volumes();
  };

  auto context = build_context_on_thread();
  if (!context) return fatal("unable to create thread with 8MiB stack", context.error());

  auto shell = platform::build_shell(std::move(context).value(), std::move(hooks),
                                     {.automation = automation, .page_config = page_config()}, std::move(instance));
  if (!shell) return fatal(kShellStartFailed, shell.error());

  auto pool = std::make_shared<commands::WorkerPool>(4);
  // The voice model and its inference library take tens of MiB and a few hundred milliseconds to
  // load, so they are not loaded at start-up: each press of the recording hotkey has a worker load
  // the model unless it is loaded, while the user finishes the double press and the page opens
  // the microphone; a recording started otherwise loads it at its first use. Half a minute after
  // its last use the model is dropped again with its library (about 40 MiB; loading both again
  // takes about 0.15 s).
  vad_silero::release_silero_model_when_unused(kVoiceModelKeptUnused);
  sys::hotkey::set_recording_hotkey_hook([pool] { pool->post([] { vad_silero::preload_silero_model(); }); });
  auto dispatcher = std::make_shared<commands::Dispatcher>(
      commands::Context{app_state.get(), &shell.value()->app()}, pool);
  shell.value()->set_command_handler(
      [dispatcher](const std::string& name, commands::Json args, platform::CommandReply reply) {
        return dispatcher->dispatch(name, std::move(args), std::move(reply));
      });

  int code = shell.value()->run();
  // The process ends here, as the event loop's end: long commands still running on the workers
  // are not waited for, and nothing else is torn down.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace app
