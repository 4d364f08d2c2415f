// Start-up time and idle memory of the program next to a minimal WebKit window, on the X server
// named by DISPLAY (a private one: bench/webview_footprint.sh). Each round starts both, one after
// the other (alternating which goes first), each program with the profile its earlier starts left
// (two starts from an empty profile come before the rounds and are printed apart):
//   - shown: the program's main window is mapped (its page shows it from its first frame); the
//     minimal window's page has drawn its first frame and said so;
//   - memory: a settle time after the later one was shown, both at the same moment: the
//     proportional set size of each process and all its descendants (UI, web and network
//     processes), and the distinct pages they hold.
// Usage: webview_footprint --app PATH --minimal PATH [--rounds N] [--settle SECONDS]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string app;
  std::string minimal;
  int rounds = 3;
  int settle_seconds = 10;
};

struct Sample {
  double shown_ms = 0;
  double total_mib = 0;
  double distinct_mib = -1;  // -1: not readable
  std::map<std::string, double> by_name;  // process name -> MiB
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "webview_footprint: %s\n", message.c_str());
  std::exit(2);
}

// ---- /proc

std::optional<pid_t> parent_of(pid_t pid, std::string* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  if (name) *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The process and its descendants, with their names.
std::vector<std::pair<pid_t, std::string>> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string base = entry.path().filename();
    if (base.empty() || !std::all_of(base.begin(), base.end(), ::isdigit)) continue;
    pid_t pid = std::stoi(base);
    std::string name;
    if (auto ppid = parent_of(pid, &name)) {
      children[*ppid].push_back(pid);
      names[pid] = name;
    }
  }
  std::vector<std::pair<pid_t, std::string>> tree;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    if (!names.count(pid)) continue;
    tree.emplace_back(pid, names[pid]);
    for (pid_t c : children[pid]) todo.push_back(c);
  }
  return tree;
}

// The distinct physical pages the processes have resident, in MiB: what the tree holds whatever
// else runs on the machine. (PSS shares a library's pages among all processes that map it, so
// it drops while other WebKit programs run; on a busy machine that moves it by tens of MiB.)
// Needs the page frame numbers, which only root may read; nullopt without them.
std::optional<double> distinct_mib(const std::vector<pid_t>& pids) {
  const long page = sysconf(_SC_PAGESIZE);
  std::unordered_set<uint64_t> frames;
  for (pid_t pid : pids) {
    std::string dir = "/proc/" + std::to_string(pid);
    int fd = open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::ifstream smaps(dir + "/smaps");
    std::string line;
    unsigned long start = 0, end = 0;
    std::vector<uint64_t> entries(4096);
    while (std::getline(smaps, line)) {
      unsigned long a = 0, b = 0;
      if (std::sscanf(line.c_str(), "%lx-%lx ", &a, &b) == 2 && line.find(':') > line.find('-')) {
        start = a;
        end = b;
        continue;
      }
      if (line.rfind("Rss:", 0) != 0 || std::stol(line.substr(4)) == 0) continue;
      for (unsigned long at = start; at < end;) {
        size_t n = std::min<size_t>(entries.size(), (end - at) / page);
        ssize_t got = pread(fd, entries.data(), n * 8, static_cast<off_t>(at / page * 8));
        if (got <= 0) break;
        for (ssize_t i = 0; i < got / 8; ++i) {
          uint64_t e = entries[i];
          if (!(e >> 63)) continue;  // not resident
          uint64_t frame = e & ((1ULL << 55) - 1);
          if (frame == 0) {
            close(fd);
            return std::nullopt;  // frame numbers hidden from us
          }
          frames.insert(frame);
        }
        at += static_cast<unsigned long>(got / 8) * page;
      }
    }
    close(fd);
  }
  return static_cast<double>(frames.size()) * page / (1024.0 * 1024.0);
}

double pss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;  // kB
  return 0;
}

// ---- X: the first mapped top-level window of a process

Atom g_wm_pid = None;

bool window_of(Display* dpy, Window w, pid_t pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool mine = false;
  if (XGetWindowProperty(dpy, w, g_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count == 1)
    mine = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
  if (data) XFree(data);
  return mine;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }  // windows may vanish while we look

// ---- one run

enum class ShownBy { MappedWindow, ReadyLine };

pid_t spawn(const std::string& program, int out_fd, const fs::path& home) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("XDG_DATA_HOME=", 0) && v.rfind("XDG_CACHE_HOME=", 0) && v.rfind("XDG_CONFIG_HOME=", 0))
      env_text.push_back(v);
  }
  env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  std::vector<char*> env;
  for (auto& v : env_text) env.push_back(v.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, ended as one
  posix_spawnattr_setpgroup(&attr, 0);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) die("cannot start " + program + ": " + std::strerror(rc));
  return pid;
}

void end_tree(pid_t pid) {
  auto tree = process_tree(pid);
  kill(-pid, SIGTERM);
  for (auto& [p, name] : tree) kill(p, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Helpers left behind would be counted in the next run's memory.
  for (auto& [p, name] : tree) {
    while (kill(p, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (kill(p, 0) == 0) kill(p, SIGKILL);
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

struct Running {
  pid_t pid = 0;
  fs::path home;
  int out = -1;  // its standard output
  double shown_ms = 0;
};

// Reads what is waiting on `fd` (so the program never blocks on a full pipe); appends to `text`.
void drain(int fd, std::string* text) {
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0 && text) text->append(buf, static_cast<size_t>(n));
}

// Starts `program` and waits until its window is shown. Programs started earlier keep running.
// Its user folders are under `home`, kept from one start to the next.
Running start(Display* dpy, const std::string& program, ShownBy shown_by, const std::vector<Running>& others,
              const fs::path& home) {
  Running r;
  r.home = home;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) die("pipe failed");
  while (XPending(dpy)) {  // events of earlier programs
    XEvent e;
    XNextEvent(dpy, &e);
  }
  auto started = Clock::now();
  r.pid = spawn(program, pipe_fds[1], r.home);
  close(pipe_fds[1]);
  r.out = pipe_fds[0];

  std::optional<Clock::time_point> shown;
  std::string output;
  const auto deadline = started + std::chrono::seconds(60);
  while (!shown && Clock::now() < deadline) {
    std::vector<pollfd> fds{{ConnectionNumber(dpy), POLLIN, 0}, {r.out, POLLIN, 0}};
    for (auto& o : others) fds.push_back({o.out, POLLIN, 0});
    poll(fds.data(), fds.size(), 100);
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == MapNotify && !e.xmap.override_redirect && shown_by == ShownBy::MappedWindow &&
          window_of(dpy, e.xmap.window, r.pid))
        shown = Clock::now();
    }
    if (fds[1].revents & POLLIN) {
      drain(r.out, &output);
      if (shown_by == ShownBy::ReadyLine && output.find("ready\n") != std::string::npos) shown = Clock::now();
    }
    for (size_t i = 2; i < fds.size(); ++i)
      if (fds[i].revents & POLLIN) drain(fds[i].fd, nullptr);
    int status = 0;
    if (waitpid(r.pid, &status, WNOHANG) == r.pid) die(program + " ended before its window was shown");
  }
  if (!shown) {
    end_tree(r.pid);
    die(program + " showed no window within 60 s");
  }
  r.shown_ms = std::chrono::duration<double, std::milli>(*shown - started).count();
  return r;
}

void idle_until(Clock::time_point until, const std::vector<Running>& running) {
  while (Clock::now() < until) {
    std::vector<pollfd> fds;
    for (auto& r : running) fds.push_back({r.out, POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(left, 0))) <= 0) continue;
    bool any = false;
    for (auto& f : fds)
      if (f.revents & POLLIN) {
        drain(f.fd, nullptr);
        any = true;
      }
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // closed pipes
  }
}

Sample measure(const Running& r) {
  Sample s;
  s.shown_ms = r.shown_ms;
  std::vector<pid_t> pids;
  for (auto& [p, name] : process_tree(r.pid)) {
    pids.push_back(p);
    double mib = pss_mib(p);
    s.total_mib += mib;
    s.by_name[p == r.pid ? std::string("ui") : name] += mib;
  }
  s.distinct_mib = distinct_mib(pids).value_or(-1);
  return s;
}

void stop(Running& r) {
  end_tree(r.pid);
  close(r.out);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string parts(const Sample& s) {
  std::string out;
  for (auto& [name, mib] : s.by_name) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%s %.0f", out.empty() ? "" : ", ", name.c_str(), mib);
    out += buf;
  }
  return out;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--app") o.app = value();
    else if (a == "--minimal") o.minimal = value();
    else if (a == "--rounds") o.rounds = std::max(1, std::atoi(value().c_str()));
    else if (a == "--settle") o.settle_seconds = std::max(0, std::atoi(value().c_str()));
    else die("unknown argument " + a);
  }
  if (o.app.empty() || o.minimal.empty()) die("usage: --app PATH --minimal PATH [--rounds N] [--settle SECONDS]");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) die("cannot open the X display (DISPLAY is not set or not reachable)");
  XSetErrorHandler(ignore_x_errors);
  g_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);

  std::printf("%d rounds, each starting both, one after the other; memory %d s after the later window was\n"
              "shown, in MiB: proportional set size of each process tree (its parts), and the tree's\n"
              "distinct resident pages\n",
              o.rounds, o.settle_seconds);
  // Each program keeps one profile for the whole run, as on a user's machine: its first two starts
  // (an empty profile, then the one the first start left; printed but not counted) leave what a
  // usual start finds.
  const std::string tag = "webview-footprint-" + std::to_string(getpid());
  const fs::path app_home = fs::temp_directory_path() / (tag + "-program");
  const fs::path minimal_home = fs::temp_directory_path() / (tag + "-minimal");
  for (const auto& home : {app_home, minimal_home}) {
    fs::remove_all(home);
    fs::create_directories(home);
  }
  for (const char* which : {"first start, empty profile", "second start"})
    for (bool is_app : {true, false}) {
      Running early = is_app ? start(dpy, o.app, ShownBy::MappedWindow, {}, app_home)
                             : start(dpy, o.minimal, ShownBy::ReadyLine, {}, minimal_home);
      idle_until(Clock::now() + std::chrono::seconds(3), {early});
      std::printf("  %-26s %-8s shown %6.0f ms\n", which, is_app ? "program" : "minimal", early.shown_ms);
      stop(early);
    }
  std::vector<Sample> app, minimal;
  for (int r = 0; r < o.rounds; ++r) {
    // Started one after the other, alternating which goes first; measured at the same moment, so
    // that both share libraries with the same other processes.
    bool app_first = r % 2 == 0;
    std::vector<Running> running;
    // The second starts once the first has done what follows its first frame (the program's page
    // goes on loading its script and rendering for about a second), so neither start is timed
    // against the other's work.
    for (bool is_app : {app_first, !app_first}) {
      if (!running.empty()) idle_until(Clock::now() + std::chrono::seconds(3), running);
      running.push_back(is_app ? start(dpy, o.app, ShownBy::MappedWindow, running, app_home)
                               : start(dpy, o.minimal, ShownBy::ReadyLine, running, minimal_home));
    }
    idle_until(Clock::now() + std::chrono::seconds(o.settle_seconds), running);
    Sample first = measure(running[0]), second = measure(running[1]);
    for (auto& run : running) stop(run);
    Sample& a = app_first ? first : second;
    Sample& m = app_first ? second : first;
    for (auto* s : {&a, &m})
      std::printf("  round %d %-8s shown %6.0f ms  PSS %6.1f (%s)  distinct %6.1f\n", r + 1,
                  s == &a ? "program" : "minimal", s->shown_ms, s->total_mib, parts(*s).c_str(), s->distinct_mib);
    std::fflush(stdout);
    app.push_back(std::move(a));
    minimal.push_back(std::move(m));
  }

  auto med = [](const std::vector<Sample>& v, double Sample::*field) {
    std::vector<double> x;
    for (auto& s : v) x.push_back(s.*field);
    return median(x);
  };
  struct Figures {
    double ms, pss, distinct;
  };
  Figures a{med(app, &Sample::shown_ms), med(app, &Sample::total_mib), med(app, &Sample::distinct_mib)};
  Figures m{med(minimal, &Sample::shown_ms), med(minimal, &Sample::total_mib), med(minimal, &Sample::distinct_mib)};
  std::printf("median   program: window shown %.0f ms, PSS %.1f MiB, distinct %.1f MiB\n", a.ms, a.pss, a.distinct);
  std::printf("median   minimal: page ready   %.0f ms, PSS %.1f MiB, distinct %.1f MiB\n", m.ms, m.pss, m.distinct);
  auto verdict = [](const char* what, double ratio, double target) {
    std::printf("%-18s program/minimal = %.2f (target <= %.2f): %s\n", what, ratio, target,
                ratio <= target ? "met" : "NOT met");
  };
  verdict("memory (PSS)", a.pss / m.pss, 0.9);
  if (a.distinct > 0 && m.distinct > 0) verdict("memory (distinct)", a.distinct / m.distinct, 0.9);
  verdict("shown", a.ms / m.ms, 1.0);
  for (const auto& home : {app_home, minimal_home}) fs::remove_all(home);
  XCloseDisplay(dpy);
  return 0;
}
