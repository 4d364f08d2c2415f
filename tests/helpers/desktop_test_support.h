#pragma once
// Shared pieces of the desktop-integration tests that need a display: a private X server with GTK,
// and waits that keep the main loop running.
//
// Every test process starts an X server of its own: key grabs, keyboard focus and the clipboard
// belong to the whole display, and ctest runs test processes in parallel.
#include <gtk/gtk.h>
#include <poll.h>

#include <thread>

#include "app_test_support.h"

namespace desktop_test {

using namespace std::chrono_literals;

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
