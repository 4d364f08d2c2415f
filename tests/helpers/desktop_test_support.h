#pragma once
// Shared pieces of the desktop-integration tests: an application handle that records what the
// core asks of it, a log sink, and a private X server with GTK for the tests that need a display.
//
// Every test process starts an X server of its own: key grabs, keyboard focus and the clipboard
// belong to the whole display, and ctest runs test processes in parallel.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/logging.h"
#include "platform/app.h"
#include "platform/headless_app.h"

extern char** environ;

namespace desktop_test {

using namespace std::chrono_literals;

// Collects "target: message" of every log line while installed.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                        std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Installs a LineSink for the life of the object.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<LineSink>()) { logging::install({sink_}); }
  ~CapturedLog() { logging::install({}); }
  std::vector<std::string> lines() { return sink_->lines(); }

 private:
  std::shared_ptr<LineSink> sink_;
};

class FakeWindow final : public platform::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  lib::Status<std::string> show() override { return lib::Unit{}; }
  lib::Status<std::string> hide() override { return lib::Unit{}; }
  lib::Status<std::string> focus() override { return lib::Unit{}; }
  lib::Status<std::string> close() override { return lib::Unit{}; }
  bool is_visible() const override { return true; }
  lib::Status<std::string> set_caption_colors(platform::Rgb background, std::optional<platform::Rgb> text) override {
    if (refuse_caption) return lib::fail(*refuse_caption);
    caption = background;
    if (text) caption_text = *text;
    return lib::Unit{};
  }
  std::optional<platform::Rgb> caption, caption_text;
  std::optional<std::string> refuse_caption;

 private:
  std::string label_;
};

// An application handle for tests: shortcuts from the given facility, windows by label, events
// recorded, tasks run at once (or the hand-over fails, or the task is dropped unrun).
class RecordingApp final : public platform::App {
 public:
  enum class HandOver { Run, Fail, Drop };
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  explicit RecordingApp(std::unique_ptr<platform::GlobalShortcuts> shortcuts = nullptr)
      : shortcuts_(shortcuts ? std::move(shortcuts) : std::make_unique<platform::HeadlessShortcuts>()) {}

  std::shared_ptr<platform::Window> window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  platform::GlobalShortcuts& shortcuts() override { return *shortcuts_; }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    events.push_back({std::string(event), payload});
  }
  void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override {
    events.push_back({std::string(event), payload});
  }
  lib::Status<std::string> run_on_main_thread(std::function<void()> task) override {
    if (hand_over == HandOver::Fail) return lib::fail(std::string("事件循环已停止"));
    if (hand_over == HandOver::Run) task();
    return lib::Unit{};
  }
  void request_exit(int) override {}
  bool is_chosen_save_path(const std::filesystem::path& path) const override {
    return chosen.count(platform::normal_save_path(path)) != 0;
  }

  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label);
    windows[label] = w;
    return w;
  }

  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::vector<Event> events;
  std::set<std::filesystem::path> chosen;
  HandOver hand_over = HandOver::Run;

 private:
  std::unique_ptr<platform::GlobalShortcuts> shortcuts_;
};

// ---- processes

struct Child {
  pid_t pid = -1;
  int out = -1;  // the child's stdout, non-blocking, or -1
  std::string buffer;
  // Reads what the child has written so far; returns complete lines.
  std::vector<std::string> take_lines() {
    if (out >= 0) {
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(out, chunk, sizeof chunk)) > 0) buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines;
    std::size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      lines.push_back(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
    }
    return lines;
  }
};

inline Child spawn(const std::vector<std::string>& argv, bool capture = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int fds[2] = {-1, -1};
  if (capture) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child c;
  if (posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (capture) {
    ::close(fds[1]);
    c.out = fds[0];
    ::fcntl(c.out, F_SETFL, O_NONBLOCK);
  }
  return c;
}

// Runs the main context until `done` holds or the time is up; the loop keeps serving the
// clipboard and key grabs meanwhile.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}
inline void pump_for(std::chrono::milliseconds d) {
  pump_until([] { return false; }, d);
}

// Runs a program to its end while the main loop runs; its exit status, or -1.
inline int run_pumping(const std::vector<std::string>& argv, std::string* out = nullptr,
                       std::chrono::milliseconds timeout = 10s) {
  Child c = spawn(argv, out != nullptr);
  if (c.pid < 0) return -1;
  int status = -1;
  bool exited = pump_until(
      [&] {
        if (out) c.take_lines();
        return ::waitpid(c.pid, &status, WNOHANG) == c.pid;
      },
      timeout);
  if (!exited) {
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, &status, 0);
  }
  if (out) {
    c.take_lines();
    *out = c.buffer;
    ::close(c.out);
  }
  return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool have_program(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// A private X server for this process, and GTK on it. Started once; stopped at exit.
class PrivateDisplay {
 public:
  static PrivateDisplay& get() {
    static PrivateDisplay display;
    return display;
  }
  // The reason the display is unavailable, or empty when GTK runs on it.
  const std::string& problem() const { return problem_; }

 private:
  PrivateDisplay() {
    if (!have_program("Xvfb")) {
      problem_ = "Xvfb is not installed";
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
      problem_ = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr};
    int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      problem_ = "Xvfb did not start";
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char ch;
    while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    ::close(fds[0]);
    if (number.empty()) {
      problem_ = "Xvfb reported no display";
      return;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // No accessibility bus here; GTK's bridge to it would only leave a D-Bus connection behind.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) problem_ = "GTK could not open the private display";
  }
  ~PrivateDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid_ = -1;
  std::string problem_;
};

// Skips the test without a display (fails in CI, where one must be there).
#define REQUIRE_PRIVATE_DISPLAY()                                                        \
  do {                                                                                   \
    const auto& problem = ::desktop_test::PrivateDisplay::get().problem();               \
    if (!problem.empty()) {                                                              \
      if (::desktop_test::in_ci()) FAIL() << problem;                                    \
      GTEST_SKIP() << problem;                                                           \
    }                                                                                    \
  } while (0)

}  // namespace desktop_test
