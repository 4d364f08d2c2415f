#pragma once
// Shared pieces of the desktop-integration tests that need no display: an application handle that
// records what the core asks of it, a log sink, and child processes.
#include <fcntl.h>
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
#include <vector>

#include "lib/logging.h"
#include "platform/app.h"
#include "platform/headless_app.h"

// POSIX leaves this declaration to the program; passing it to posix_spawnp lets children see the
// current environment, including variables a test has set.
extern char** environ;

namespace desktop_test {

using namespace std::chrono_literals;

// Collects "target: message" of every log line while installed.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Returns a copy under the mutex that base_sink also holds around sink_it_, so a test can read
  // while other threads log.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // Runs with mutex_ already held, so it must not lock it again. The views carry no terminating
  // zero and end with the call, hence the sized copies.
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
  // The destructor installs an empty list and does not bring back sinks that were installed
  // earlier.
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
  // A refusal returns before anything is recorded. A call without a text colour keeps caption_text
  // from an earlier call.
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
  // Run executes the task before the call returns, Fail returns an error without running it, and
  // Drop reports success although the task never runs.
  enum class HandOver { Run, Fail, Drop };
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  // A null facility is replaced by the headless one, so shortcuts() has an object to refer to.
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
  // The target label is discarded, so a targeted event looks the same in the record as a
  // broadcast.
  void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override {
    events.push_back({std::string(event), payload});
  }
  // The task runs on the calling thread, so a caller must not hold a non-recursive lock that the
  // task also takes.
  lib::Status<std::string> run_on_main_thread(std::function<void()> task) override {
    if (hand_over == HandOver::Fail) return lib::fail(std::string("事件循环已停止"));
    if (hand_over == HandOver::Run) task();
    return lib::Unit{};
  }
  void request_exit(int) override {}
  // Only the queried path is normalised; entries in chosen must already be in that form to match.
  bool is_chosen_save_path(const std::filesystem::path& path) const override {
    return chosen.count(platform::normal_save_path(path)) != 0;
  }

  // Reusing a label replaces the window that lookups find, while holders of the old pointer keep
  // theirs.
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
    // The descriptor is non-blocking, so the loop ends at end of file or when nothing is waiting.
    if (out >= 0) {
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(out, chunk, sizeof chunk)) > 0) buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines;
    std::size_t nl;
    // An unfinished line stays for the next call: "a\nbc" yields "a" and leaves "bc" in the
    // buffer.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      lines.push_back(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
    }
    return lines;
  }
};

// Needs at least the program name in argv. A failed start is reported as pid -1.
inline Child spawn(const std::vector<std::string>& argv, bool capture = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int fds[2] = {-1, -1};
  if (capture) {
    // Close-on-exec keeps both pipe ends out of other children, which could otherwise hold the
    // write end open and delay end of file; the dup2 copy at descriptor 1 loses the flag.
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
  // posix_spawnp returns its error number, and the pid is unspecified after a failure, so it is
  // set back to -1.
  if (posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (capture) {
    ::close(fds[1]);
    // With the parent's write end closed, end of file can arrive once the child is done.
    c.out = fds[0];
    ::fcntl(c.out, F_SETFL, O_NONBLOCK);
  }
  return c;
}

// The name goes into the shell line unquoted, so pass a plain program name.
inline bool have_program(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Just the exact text "true" counts; "1" or "TRUE" does not.
inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace desktop_test
