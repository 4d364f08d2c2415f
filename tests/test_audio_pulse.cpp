// Audio-session suppression against a real PulseAudio daemon: players started with pacat are
// silenced and given their volumes back, our own and our children's streams are left alone, and
// the command-line driver restores on its way out, by a signal too.
//
// Each test process starts a daemon of its own (a null sink, no saved stream state): ctest runs
// tests in parallel, and a mute on a shared daemon would silence the other tests' players.
// Without the pulseaudio program the tests are skipped, or fail when CI=true.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "commands/audio.h"
#include "platform/audio_sessions.h"
#include "test_support.h"

// Compares what an audio daemon itself reports before, during and after a mute, so the checks
// don't rest on what the commands say of themselves. The fixture starts the daemon and exports
// PULSE_SERVER, which leads the commands, pacat, pactl and the driver to one socket. A test starts
// its streams, waits until pactl lists the right number, mutes or unmutes, then compares whole
// maps of name to percent. Streams come from three places: players orphaned by a shell, direct
// children, and this process. Teardown unmutes before it ends the players, while there is still
// something to give volumes back to.
extern char** environ;

namespace {

using namespace std::chrono_literals;
// PA_VOLUME_NORM is 65536, and 65536 * 0.37 = 24248.32, cut to 24248. Read back, 24248 * 100 /
// 65536 = 36.9995, which rounds to 37 again.
constexpr uint32_t kVolume37 = 24248;  // 37 % of PA_VOLUME_NORM, as pactl writes it

// Just the exact text "true" counts; with CI unset or set to "1" the tests skip instead of
// failing.
bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Starts a program with the given environment additions; stdin/stdout from the given fds.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {}, int in_fd = -1,
            int out_fd = -1, bool quiet = true) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves the new descriptor without close-on-exec, so a pipe end made with O_CLOEXEC still
  // reaches the program as 0 or 1 while its original number closes.
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& extra : env_extra) {
    // The name keeps its '=', so "PATH=" can't match "PATHEXT=". The inherited entry is removed
    // first, since with two entries it would be up to the child which one counts. An addition must
    // have the form NAME=value.
    auto name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& v) { return v.starts_with(name); });
    env.push_back(extra);
  }
  // These arrays point into the strings of argv and env, so env must be complete by now: a later
  // push_back could move its strings.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // The children must end on SIGINT and SIGTERM even when this process was started ignoring them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without this flag the set of signals given above is ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawnp reports failure through its return value and may leave pid unspecified, so
  // failure is turned into -1, which the callers' checks for a positive pid catch.
  if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Reads until every holder of the pipe's write end has closed it, so a background process in the
// command must redirect its output or this won't return. The exit status is dropped; a failed
// command shows up as missing text.
std::string run_and_read(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last try after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

// application.name -> volume in whole percent, as the daemon reports it.
std::map<std::string, int> stream_volumes() {
  std::map<std::string, int> volumes;
  auto text = run_and_read("pactl -f json list sink-inputs 2>/dev/null");
  // With exceptions off, empty or broken output parses to a discarded value, which is no array,
  // and the result is an empty map.
  auto list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return volumes;
  for (const auto& s : list) {
    std::string name = s["properties"].value("application.name", "");
    const auto& channels = s["volume"];
    if (!channels.is_object() || channels.empty()) continue;
    // The first channel speaks for the whole stream; the players here have the same volume on all
    // channels.
    int64_t raw = channels.begin().value().value("value", int64_t{-1});
    // Keyed by name, so two streams of one name would count once; the tests give each stream its
    // own.
    volumes[name] = static_cast<int>(std::lround(raw * 100.0 / PA_VOLUME_NORM));
  }
  return volumes;
}

// A playback stream of the test process itself (the program's own sound).
class OwnStream {
 public:
  bool open(uint32_t volume) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "own-stream");
    // Set before the connection starts, so that no state change can pass without waking the wait
    // below.
    pa_context_set_state_callback(context_, wake, loop_);
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    bool ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    // Waiting releases the loop's lock and takes it again on waking. A wake may announce an
    // intermediate state, so the state is read afresh each time; a failed or terminated context
    // ends the loop.
    while (ok && pa_context_get_state(context_) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) ok = false;
      else pa_threaded_mainloop_wait(loop_);
    }
    if (ok) {
      pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
      stream_ = pa_stream_new(context_, "tones", &spec, nullptr);
      pa_stream_set_state_callback(stream_, [](pa_stream*, void* l) { wake(nullptr, l); }, loop_);
      pa_cvolume cv;
      pa_cvolume_set(&cv, 2, volume);
      // The volume goes in with the connect request, so the stream starts at it. No samples are
      // written: being ready is enough to be listed.
      ok = pa_stream_connect_playback(stream_, nullptr, nullptr, PA_STREAM_NOFLAGS, &cv, nullptr) >= 0;
      while (ok && pa_stream_get_state(stream_) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) ok = false;
        else pa_threaded_mainloop_wait(loop_);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }
  // Callbacks are cleared first so that disconnecting signals nobody. The lock must be released
  // before the stop, which joins the loop's thread, and the loop is freed last because the context
  // uses it.
  ~OwnStream() {
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

 private:
  static void wake(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
};

class PulseSessions : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir();
    std::string runtime = dir_->path().string();
    // "-n" keeps the default script out, so just the modules named here load. The negative idle
    // time stops the daemon from leaving when no client is connected.
    daemon_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                     "--log-target=file:" + runtime + "/pa.log", "-L",
                     "module-native-protocol-unix auth-anonymous=1 socket=" + runtime + "/native", "-L",
                     "module-null-sink sink_name=test_sink"},
                    {"PULSE_RUNTIME_PATH=" + runtime, "PULSE_STATE_PATH=" + runtime + "/state"});
    // Everything this process and its children say to an audio server goes to this daemon.
    setenv("PULSE_SERVER", ("unix:" + runtime + "/native").c_str(), 1);
    setenv("XDG_DATA_HOME", (runtime + "/data").c_str(), 1);
    // A started process doesn't yet have its socket, so the probe opens a session source until
    // that works, for up to five seconds.
    ready_ = daemon_ > 0 && wait_until([] { return platform::open_audio_session_source().ok(); });
  }
  static void TearDownTestSuite() {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      // The daemon is reaped before its directory goes, as its socket and log are in there.
      waitpid(daemon_, nullptr, 0);
    }
    delete dir_;
  }

  void SetUp() override {
    if (ready_) return;
    if (in_ci()) FAIL() << "no PulseAudio daemon could be started (is pulseaudio installed?)";
    GTEST_SKIP() << "no PulseAudio daemon could be started";
  }

  void TearDown() override {
    (void)commands::set_system_mute(false);
    // These players belong to another parent and can't be waited for, so they just get the signal;
    // our own children are reaped as well.
    for (pid_t p : players_) kill(p, SIGTERM);
    for (pid_t p : children_) {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    // Lets the daemon drop the streams, so that the next test's count starts from nothing.
    wait_until([] { return stream_volumes().empty(); }, 2s);
  }

  // A player that is not our descendant (its starting shell has gone), like any other application.
  void start_player(const std::string& name, uint32_t volume) {
    // The shell prints the player's pid and exits, which hands pacat to another parent. Without
    // the redirections pacat would hold the pipe open and the read would never end. The name goes
    // into the shell unquoted, so it must be a plain word.
    auto pid = run_and_read("pacat --playback --client-name=" + name + " --volume=" + std::to_string(volume) +
                            " /dev/zero </dev/null >/dev/null 2>&1 & echo $!");
    ASSERT_FALSE(pid.empty()) << "pacat did not start";
    players_.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  // A player started by us, like the web view's processes.
  void start_child_player(const std::string& name, uint32_t volume) {
    pid_t pid = spawn({"pacat", "--playback", "--client-name=" + name, "--volume=" + std::to_string(volume), "/dev/zero"});
    ASSERT_GT(pid, 0);
    children_.push_back(pid);
  }
  // Waits for an exact count, so it serves for streams that go away as well as for new ones.
  void wait_for_streams(std::size_t n) {
    ASSERT_TRUE(wait_until([&] { return stream_volumes().size() == n; })) << "streams did not appear";
  }

  // Success gives the JSON text "null" and failure the error message, so one comparison checks
  // both the outcome and its wording.
  static std::string mute(bool on) {
    auto r = commands::set_system_mute(on);
    return r.ok() ? r.value().dump() : r.error();
  }
  static std::string muted() {
    auto r = commands::get_system_mute();
    return r.ok() ? r.value().dump() : r.error();
  }

  static inline testing_support::TempDir* dir_ = nullptr;
  static inline pid_t daemon_ = -1;
  static inline bool ready_ = false;
  std::vector<pid_t> players_, children_;
};

TEST_F(PulseSessions, MuteSilencesOtherPlayersOnlyAndUnmuteRestoresTheFirstVolumes) {
  start_player("player100", PA_VOLUME_NORM);
  start_player("player37", kVolume37);
  start_child_player("our-child", PA_VOLUME_NORM / 2);
  OwnStream own;
  // 65536 * 8 / 10 is 52428 in whole numbers, or 79.999 %, reported as 80.
  ASSERT_TRUE(own.open(PA_VOLUME_NORM * 8 / 10));
  wait_for_streams(4);
  using V = std::map<std::string, int>;
  ASSERT_EQ(stream_volumes(), (V{{"player100", 100}, {"player37", 37}, {"our-child", 50}, {"own-stream", 80}}));

  EXPECT_EQ(mute(true), "null");
  EXPECT_EQ(stream_volumes(), (V{{"player100", 0}, {"player37", 0}, {"our-child", 50}, {"own-stream", 80}}));
  EXPECT_EQ(muted(), "true");

  EXPECT_EQ(mute(true), "null");  // keeps the volumes of the first mute
  EXPECT_EQ(muted(), "true");
  EXPECT_EQ(mute(false), "null");
  // At the second mute the players already stood at 0; had that been saved, they would stay silent
  // here.
  EXPECT_EQ(stream_volumes(), (V{{"player100", 100}, {"player37", 37}, {"our-child", 50}, {"own-stream", 80}}));
  EXPECT_EQ(muted(), "false");
}

TEST_F(PulseSessions, OnlyOurOwnStreamPlayingIsNothingToMute) {
  OwnStream own;
  ASSERT_TRUE(own.open(PA_VOLUME_NORM));
  wait_for_streams(1);
  EXPECT_EQ(mute(true), "未获取到任何会话音量");
  EXPECT_EQ(muted(), "false");
  EXPECT_EQ(stream_volumes(), (std::map<std::string, int>{{"own-stream", 100}}));
}

TEST_F(PulseSessions, APlayerThatEndedWhileMutedIsForgottenAtUnmute) {
  start_player("player100", PA_VOLUME_NORM);
  start_player("player37", kVolume37);
  wait_for_streams(2);
  EXPECT_EQ(mute(true), "null");
  kill(players_[0], SIGTERM);
  // The daemon must have dropped the ended player before the unmute, or the test could still
  // restore both.
  wait_for_streams(1);
  EXPECT_EQ(mute(false), "null");
  EXPECT_EQ(stream_volumes(), (std::map<std::string, int>{{"player37", 37}}));
  EXPECT_EQ(muted(), "false");
}

// The command-line driver gives the players their volumes back however it ends.
TEST_F(PulseSessions, TheCommandLineDriverRestoresOnItsWayOut) {
  const std::string cli = std::string(SORVANEL_BINARY_DIR) + "/sorvanel-cli";
  if (access(cli.c_str(), X_OK) != 0) {
    if (in_ci()) FAIL() << cli << " is not built";
    GTEST_SKIP() << cli << " is not built";
  }
  start_player("player100", PA_VOLUME_NORM);
  start_player("player37", kVolume37);
  wait_for_streams(2);
  using V = std::map<std::string, int>;
  const V before{{"player100", 100}, {"player37", 37}};

  // `call` ends normally right after answering.
  EXPECT_EQ(run_and_read("'" + cli + "' call set_system_mute '{\"mute\":true}'"), "null\n");
  // The shell has ended by the time the output is returned, so the driver's restore is already
  // done here.
  EXPECT_EQ(stream_volumes(), before);

  struct Ending {
    const char* what;
    int signal;  // 0: the input ends
  } endings[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"end of input", 0}};
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.what);
    int in[2], out[2];
    // Close-on-exec keeps our ends out of the driver. If it inherited in[1], closing ours would
    // never give it the end of its input.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = spawn({cli, "serve"}, {}, in[0], out[1], false);
    close(in[0]);
    close(out[1]);
    ASSERT_GT(pid, 0);
    std::string request = R"({"id":1,"cmd":"set_system_mute","args":{"mute":true}})" "\n";
    ASSERT_EQ(write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string answer;
    pollfd pfd{out[0], POLLIN, 0};
    // Collects pieces until a full line is there; five seconds of silence, an error or a closed
    // pipe ends the wait.
    while (answer.find('\n') == std::string::npos && poll(&pfd, 1, 5000) == 1) {
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(answer, "{\"id\":1,\"ok\":null}\n");
    // Read after the answer has arrived, which is the sign that the mute has been carried out.
    EXPECT_EQ(stream_volumes(), (V{{"player100", 0}, {"player37", 0}}));

    if (ending.signal != 0) kill(pid, ending.signal);
    else close(in[1]);
    int status = 0;
    // WNOHANG gives 0 while the driver runs and its pid exactly once when it has ended; wait_until
    // stops at that first success, so the status is kept.
    bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10s);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    // Held open until now in the signal cases, so that the end of input can't be what ended the
    // driver.
    if (ending.signal != 0) close(in[1]);
    close(out[0]);
    ASSERT_TRUE(ended) << "the driver did not end";
    if (ending.signal != 0) {
      // The driver must die of the signal itself after restoring; an ordinary exit with code 143
      // for SIGTERM would not pass.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal) << "status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(stream_volumes(), before);
  }
}

}  // namespace
