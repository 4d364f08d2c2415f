// The termination signals handed from their handler to a thread of our own through a pipe.
#include "platform/termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace platform {
namespace {

int g_signal_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_signalled = 0;

void end_by_default_action(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

// Async-signal-safe: only writes the signal's number to the pipe.
void on_termination_signal(int sig) {
  if (g_signalled) {
    end_by_default_action(sig);
    return;
  }
  g_signalled = 1;
  int saved_errno = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto n = write(g_signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

void wait_for_termination_signal(const std::function<void()>& last_work) {
  unsigned char sig = 0;
  for (;;) {
    ssize_t n = read(g_signal_pipe[0], &sig, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  last_work();
  end_by_default_action(sig);
  _exit(128 + sig);  // only when the signal could not end us
}

}  // namespace

void on_termination_signals(std::function<void()> last_work) {
  static std::once_flag once;
  std::call_once(once, [&] {
    if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM}) {
      struct sigaction old {};
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      sigaction(sig, &sa, nullptr);
    }
    std::thread(wait_for_termination_signal, std::move(last_work)).detach();
  });
}

}  // namespace platform
