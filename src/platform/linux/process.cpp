// Tools started with posix_spawn, their output read through pipes.
#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Both pipes end close-on-exec, so a tool started by another thread at the same moment never
// holds our write ends open (which would keep us waiting for an end of file).
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

lib::Result<ProcessOutput, std::error_code> run_program(const std::vector<std::string>& argv,
                                                        std::optional<std::chrono::milliseconds> time_limit) {
  if (argv.empty()) return lib::fail(std::make_error_code(std::errc::invalid_argument));
  Fd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return lib::fail(last_error());

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.fd, STDERR_FILENO);
  // The tool starts with a clean signal state whatever the calling thread had blocked or ignored.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), environ);
  out_write.reset();
  err_write.reset();
  if (rc != 0) return lib::fail(std::error_code(rc, std::system_category()));

  // Drain both pipes together: a tool that fills one while we block on the other would stall.
  ProcessOutput result;
  pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  using Clock = std::chrono::steady_clock;
  const std::optional<Clock::time_point> deadline =
      time_limit ? std::optional(Clock::now() + *time_limit) : std::nullopt;
  while (open_count > 0) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        // Its output so far is kept; the pipes close with it (it starts no tools of its own).
        ::kill(pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<decltype(left)>(left, 60'000));
    }
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // end of file (the fd itself is closed by its owner)
        --open_count;
      }
    }
  }

  int status = 0;
  // A tool that closed its output early may still be running: the limit holds for its end too.
  bool reaped = false;
  while (deadline && !result.timed_out && !reaped) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r < 0 && errno != EINTR) return lib::fail(last_error());
    reaped = r == pid;
    if (!reaped && Clock::now() >= *deadline) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
    } else if (!reaped) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  while (!reaped && ::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return lib::fail(last_error());
  }
  result.exited = WIFEXITED(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  return result;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

void return_free_heap() { malloc_trim(0); }

// glibc raises its thresholds to the largest block freed so far: after the voice model's buffers
// (over 10 MiB) are freed once, every thread's arena keeps up to twice that as free pages, which
// malloc_trim cannot reach at the top of a thread's arena. Fixing the trim threshold at its
// default keeps both thresholds where they start (128 KiB).
void return_freed_memory_promptly() { mallopt(M_TRIM_THRESHOLD, 128 * 1024); }

}  // namespace platform
