// Audio-session suppression on fake processes and a fake session source: the skip rule, the
// session keys, and the table of saved volumes through mute, unmute and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "lib/logging.h"
#include "system/audio/session_rules.h"
#include "system/audio/session_suppression.h"

using lib::ChainedError;
using platform::AudioSessionEntry;
using platform::VolumeChange;
using sys::audio::SessionSuppressor;
using sys::audio::SessionVolumeCache;
using sys::audio::SessionVolumeMap;
using testing::HasSubstr;

namespace {

// Checks the pure rules first (whom to skip, which key to use, lower-casing) and then drives the
// suppressor through whole mute and unmute rounds. FakeAudio plays the audio server: the fixture's
// factory opens a new FakeSource on it for each connection, the source hands entries to the
// suppressor's visitor, and volume changes land back in FakeAudio, where the tests read them. The
// saved volumes sit in a cache that the tests can copy out. Sessions are numbered from 1 in the
// order they are added, so the key "ci_sink::2" is the second one of a test.
constexpr uint32_t kSelf = 4000;

// A pid absent from a map stands for a process that can't be read, which is how the cases express
// a broken parent chain or an unknown image.
struct FakeProcesses final : platform::ProcessTree {
  std::map<uint32_t, uint32_t> parents;
  std::map<uint32_t, std::string> images;
  std::optional<std::string> folder = "/opt/Sorvanel";
  // Counts failed lookups too; mutable because the interface's method is const.
  mutable int parent_reads = 0;

  uint32_t self_pid() const override { return kSelf; }
  std::optional<std::string> image_path(uint32_t pid) const override {
    auto it = images.find(pid);
    if (it == images.end()) return std::nullopt;
    return it->second;
  }
  std::optional<uint32_t> parent_pid(uint32_t pid) const override {
    ++parent_reads;
    auto it = parents.find(pid);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> executable_folder() const override { return folder; }
};

// ---------------------------------------------------------------- skip rule and keys

TEST(SkipRule, RecognisesOurOwnSessions) {
  // The depth rows mark the limit of five parent reads: 65, 64, 63, 62, 66 reaches our pid on the
  // fifth, while 75 would need a sixth. The folder rows show that a path inside our folder counts
  // for a web view regardless of case, but not for another program. The name rows leave the
  // process maps empty, so the names alone decide.
  struct Case {
    const char* what;
    uint32_t pid;
    std::map<uint32_t, uint32_t> parents;
    std::map<uint32_t, std::string> images;
    std::string display_name, instance_id, session_id;
    bool skipped;
  } cases[] = {
      {"our own process, whatever its names", kSelf, {}, {}, "Music Player", "7", "pacat", true},
      {"another player", 51, {{51, 1}}, {{51, "/usr/bin/pacat"}}, "pacat", "7", "pacat", false},
      {"our web process (child)", 60, {{60, kSelf}}, {{60, "/usr/lib/webkit2gtk-4.1/WebKitWebProcess"}}, "", "8",
       "WebKitWebProcess", true},
      {"any child of ours, image unreadable", 61, {{61, kSelf}}, {}, "", "9", "", true},
      {"fifth generation down", 65, {{65, 64}, {64, 63}, {63, 62}, {62, 66}, {66, kSelf}}, {}, "x", "1", "x", true},
      {"sixth generation down is out of reach", 75,
       {{75, 74}, {74, 73}, {73, 72}, {72, 71}, {71, 70}, {70, kSelf}}, {}, "x", "1", "x", false},
      {"parent chain unreadable", 80, {}, {}, "x", "1", "x", false},
      {"web view shipped in our folder, not our child", 90, {{90, 1}},
       {{90, "/OPT/Sorvanel/lib/WebKitWebProcess"}}, "", "1", "", true},
      {"web view in a sibling folder whose name begins with ours", 91, {{91, 1}},
       {{91, "/opt/Sorvanel-old/WebKitWebProcess"}}, "", "1", "", true},
      {"another application's web view", 92, {{92, 1}},
       {{92, "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess"}}, "Epiphany", "1", "epiphany", false},
      {"a non-web-view program in our folder", 93, {{93, 1}}, {{93, "/opt/Sorvanel/tools/player"}}, "Player", "1",
       "player", false},
      {"display name with the product word in capitals", 100, {}, {}, "SORVANEL", "1", "x", true},
      {"display name with the product word in mixed case", 101, {}, {}, "My sOrVaNeL tones", "1", "x", true},
      {"display name with the Chinese name", 102, {}, {}, "索瓦AI", "1", "x", true},
      {"identifier holding the application id", 103, {}, {}, "x", "", "COM.Sorvanel.VoiceInput", true},
      {"identifier holding the product word", 104, {}, {}, "x", "12", "sorvanel-cli", true},
      {"process unknown, names foreign", 0, {}, {}, "", "", "", false},
  };
  for (const auto& c : cases) {
    FakeProcesses p;
    p.parents = c.parents;
    p.images = c.images;
    // The row's description goes into the failure message, as all rows share this one line.
    EXPECT_EQ(sys::audio::should_skip_session(p, c.pid, c.display_name, c.instance_id, c.session_id), c.skipped)
        << c.what;
  }
}

TEST(SkipRule, AParentChainThatLoopsEndsAfterFiveReads) {
  FakeProcesses p;
  // The reads go 20, 21, 22, 20, 21 and then stop; without a limit this loop would never end.
  p.parents = {{20, 21}, {21, 22}, {22, 20}};
  EXPECT_FALSE(sys::audio::should_skip_session(p, 20, "x", "1", "x"));
  EXPECT_EQ(p.parent_reads, 5);

  FakeProcesses own_parent;  // a process that is its own parent ends the search at once
  own_parent.parents = {{30, 30}};
  EXPECT_FALSE(sys::audio::should_skip_session(own_parent, 30, "x", "1", "x"));
  EXPECT_EQ(own_parent.parent_reads, 1);
}

TEST(SkipRule, WithoutOurFolderOnlyTheOtherRulesApply) {
  FakeProcesses p;
  p.folder.reset();
  // No parent is listed and both names are empty, so the image path is the one possible reason to
  // skip, and it needs a folder to compare with.
  p.images = {{90, "/opt/Sorvanel/lib/WebKitWebProcess"}};
  EXPECT_FALSE(sys::audio::should_skip_session(p, 90, "", "1", ""));
}

TEST(SessionKey, TakesTheFirstIdentifierThatIsThere) {
  using sys::audio::session_volume_key;
  // The order is instance id, session id, then pid with display name. The pid appears just in the
  // last form, which gives a key even when everything is empty.
  EXPECT_EQ(session_volume_key("ci_sink", "12", "pacat", "Player", 51), "ci_sink::12");
  EXPECT_EQ(session_volume_key("ci_sink", "", "pacat", "Player", 51), "ci_sink::pacat");
  EXPECT_EQ(session_volume_key("ci_sink", "", "", "Player", 51), "ci_sink::pid:51::name:Player");
  EXPECT_EQ(session_volume_key("ci_sink", "", "", "", 0), "ci_sink::pid:0::name:");
}

TEST(LowerCase, MapsUnicodeLettersAndReplacesMalformedBytes) {
  EXPECT_EQ(sys::audio::lower_case("SORVANEL Ä Σ 索瓦"), "sorvanel ä σ 索瓦");
  // The bytes EF BF BD are U+FFFD. A lone FF becomes one of them, and the cut-off sequence E4 B8
  // becomes two, one per byte. The literals are split because a hex escape would otherwise swallow
  // the letter after it.
  EXPECT_EQ(sys::audio::lower_case("A\xff" "B\xe4\xb8"), "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(sys::audio::lower_case("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
}

// ---------------------------------------------------------------- suppression and restore

struct FakeSession {
  AudioSessionEntry entry;
  float volume = 1.0f;
  bool ends_before_change = false;  // listed, but gone when its volume is set
};

struct FakeAudio {
  std::vector<FakeSession> sessions;
  bool refuse_connection = false;
  bool fail_reads = false;
  std::optional<std::string> fail_set_of;  // instance id whose volume cannot be set
  int connections = 0;

  // The reference points into the vector and is good until the next add.
  FakeSession& add(uint32_t pid, std::string name, float volume) {
    FakeSession s;
    s.entry.device_id = "ci_sink";
    s.entry.pid = pid;
    s.entry.display_name = std::move(name);
    // Numbers are not reused after a close, so a new session can't take over the saved volume of
    // an old one.
    s.entry.instance_id = std::to_string(next_index++);
    s.entry.session_id = s.entry.display_name;
    s.volume = volume;
    sessions.push_back(s);
    return sessions.back();
  }
  float volume_of(const std::string& name) const {
    for (const auto& s : sessions)
      if (s.entry.display_name == name) return s.volume;
    // Reports a failure without ending the test; the -1 matches no volume that the tests expect.
    ADD_FAILURE() << "no session " << name;
    return -1;
  }
  void close(const std::string& name) {
    std::erase_if(sessions, [&](const FakeSession& s) { return s.entry.display_name == name; });
  }
  int next_index = 1;
};

class FakeSource final : public platform::AudioSessionSource {
 public:
  explicit FakeSource(FakeAudio& audio) : audio_(audio) {}
  lib::Status<ChainedError> for_each_session(const platform::AudioSessionVisitor& visitor) override {
    // Walks a copy, so the list stays as it was when the walk began even though the visitor
    // changes volumes in the original.
    auto listed = audio_.sessions;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      auto e = listed[i].entry;
      e.handle = i;
      // The first error from the visitor ends the walk and is passed on, so later sessions are not
      // reached; the failed-restore test depends on this.
      if (auto r = visitor(e); !r) return r;
    }
    return lib::Unit{};
  }
  lib::Result<float, ChainedError> volume(const AudioSessionEntry& e) override {
    if (audio_.fail_reads) return lib::fail(ChainedError("读取会话音量失败: 测试"));
    return find(e)->volume;
  }
  lib::Result<VolumeChange, ChainedError> set_volume(const AudioSessionEntry& e, float v) override {
    if (audio_.fail_set_of == e.instance_id) return lib::fail(ChainedError("设置会话音量失败: 测试"));
    FakeSession* s = find(e);
    // A session that has gone is a successful result with a value of its own, which lets the
    // suppressor count it as missing instead of stopping.
    if (s == nullptr || s->ends_before_change) return VolumeChange::session_gone;
    s->volume = v;
    return VolumeChange::applied;
  }

 private:
  FakeSession* find(const AudioSessionEntry& e) {
    for (auto& s : audio_.sessions)
      if (s.entry.instance_id == e.instance_id) return &s;
    return nullptr;
  }
  FakeAudio& audio_;
};

class Suppression : public testing::Test {
 protected:
  // The factory counts the connection before it may refuse it, so refused attempts are included.
  // Members are built in the order declared, so suppressor_ has to stay after the cache and the
  // processes it is given.
  Suppression()
      : suppressor_(cache_,
                    [this]() -> lib::Result<std::unique_ptr<platform::AudioSessionSource>, ChainedError> {
                      ++audio_.connections;
                      if (audio_.refuse_connection) return lib::fail(ChainedError("连接音频服务失败: Connection refused"));
                      return std::unique_ptr<platform::AudioSessionSource>(new FakeSource(audio_));
                    },
                    processes_) {
    // Makes pid 60 a child of ours, for the web view sessions below.
    processes_.parents = {{60, kSelf}};
  }

  // An empty string means success, so a test can compare the outcome and the message at once.
  std::string mute(bool on) {
    auto r = suppressor_.set_sessions_suppressed(on);
    return r ? "" : r.error().message();
  }
  bool suppressed() {
    auto r = suppressor_.is_sessions_suppressed();
    EXPECT_TRUE(r.ok());
    return r.ok() && *r;
  }
  SessionVolumeMap saved() {
    SessionVolumeMap copy;
    // Copies the table inside the lock, so the test compares a state that can no longer change.
    EXPECT_TRUE(cache_.with_locked([&](SessionVolumeMap& m) { copy = m; }).ok());
    return copy;
  }

  FakeAudio audio_;
  FakeProcesses processes_;
  SessionVolumeCache cache_;
  SessionSuppressor suppressor_;
};

TEST_F(Suppression, MuteSilencesOthersOnlyAndUnmuteBringsBackTheFirstVolumes) {
  audio_.add(100, "music", 1.0f);
  audio_.add(101, "video", 0.37f);
  audio_.add(kSelf, "our tones", 0.8f);
  audio_.add(60, "our web view", 0.5f);

  EXPECT_FALSE(suppressed());
  EXPECT_EQ(mute(true), "");
  EXPECT_EQ(audio_.volume_of("music"), 0.0f);
  EXPECT_EQ(audio_.volume_of("video"), 0.0f);
  EXPECT_EQ(audio_.volume_of("our tones"), 0.8f);
  EXPECT_EQ(audio_.volume_of("our web view"), 0.5f);
  EXPECT_TRUE(suppressed());

  // The user turns the video up while muted; a second mute keeps the volumes of the first.
  audio_.sessions[1].volume = 0.6f;
  EXPECT_EQ(mute(true), "");
  EXPECT_EQ(audio_.volume_of("video"), 0.0f);
  // The third and fourth sessions are ours and have no entry. The video is kept at 0.37, not at
  // the 0.6 set in between, so the second mute silenced it again without a new snapshot.
  EXPECT_EQ(saved(), (SessionVolumeMap{{"ci_sink::1", 1.0f}, {"ci_sink::2", 0.37f}}));

  EXPECT_EQ(mute(false), "");
  EXPECT_EQ(audio_.volume_of("music"), 1.0f);
  EXPECT_EQ(audio_.volume_of("video"), 0.37f);
  EXPECT_EQ(audio_.volume_of("our tones"), 0.8f);
  EXPECT_FALSE(suppressed());
}

TEST_F(Suppression, NothingButOurOwnSessionsIsAFailureThatSavesNothing) {
  audio_.add(kSelf, "our tones", 0.8f);
  audio_.add(60, "our web view", 0.5f);
  EXPECT_EQ(mute(true), "未获取到任何会话音量");
  // No entry was saved, and an empty table is what reads as not suppressed.
  EXPECT_FALSE(suppressed());
  EXPECT_EQ(audio_.volume_of("our tones"), 0.8f);
}

TEST_F(Suppression, UnmuteWithNothingSavedSucceedsWithoutReachingTheServer) {
  audio_.add(100, "music", 0.5f);
  EXPECT_EQ(mute(false), "");
  // The empty table is noticed before a source is opened, so an unmute at rest works even without
  // an audio server.
  EXPECT_EQ(audio_.connections, 0);
  EXPECT_EQ(audio_.volume_of("music"), 0.5f);
}

TEST_F(Suppression, VolumesOutsideTheRangeAreSavedClamped) {
  audio_.add(100, "loud", 1.5f);
  audio_.add(101, "odd", -0.25f);
  EXPECT_EQ(mute(true), "");
  // 1.5 is saved as 1.0 and -0.25 as 0.0, and the unmute writes these limited values, not the ones
  // it first read.
  EXPECT_EQ(saved(), (SessionVolumeMap{{"ci_sink::1", 1.0f}, {"ci_sink::2", 0.0f}}));
  EXPECT_EQ(mute(false), "");
  EXPECT_EQ(audio_.volume_of("loud"), 1.0f);
  EXPECT_EQ(audio_.volume_of("odd"), 0.0f);
}

TEST_F(Suppression, APlayerStartedWhileMutedKeepsItsVolume) {
  audio_.add(100, "music", 0.9f);
  EXPECT_EQ(mute(true), "");
  audio_.add(102, "late", 0.7f);
  // While volumes are saved, a mute acts on the saved keys alone. Zeroing the late player would
  // silence it with no volume to go back to.
  EXPECT_EQ(mute(true), "");  // the late player is not in the saved snapshot
  EXPECT_EQ(audio_.volume_of("late"), 0.7f);
  EXPECT_EQ(mute(false), "");
  EXPECT_EQ(audio_.volume_of("music"), 0.9f);
  EXPECT_EQ(audio_.volume_of("late"), 0.7f);
}

TEST_F(Suppression, UnmuteAfterEverySilencedPlayerClosedFailsAndForgetsThem) {
  audio_.add(100, "music", 0.9f);
  EXPECT_EQ(mute(true), "");
  audio_.close("music");
  audio_.add(103, "new", 0.4f);
  // The new player has the key "ci_sink::2" and the table holds just "ci_sink::1", so nothing
  // matches. The table is emptied all the same, and so the next unmute has nothing to do and
  // succeeds.
  EXPECT_EQ(mute(false), "未能恢复任何会话音量");
  EXPECT_FALSE(suppressed());
  EXPECT_EQ(mute(false), "");
}

TEST_F(Suppression, AFailedRestoreKeepsWhatItDidNotPutBack) {
  audio_.add(100, "music", 1.0f);
  audio_.add(101, "video", 0.37f);
  audio_.add(102, "game", 0.5f);
  EXPECT_EQ(mute(true), "");

  audio_.fail_set_of = "2";  // the video's volume cannot be set for now
  EXPECT_EQ(mute(false), "设置会话音量失败: 测试");
  EXPECT_EQ(audio_.volume_of("music"), 1.0f);
  EXPECT_EQ(audio_.volume_of("video"), 0.0f);
  EXPECT_TRUE(suppressed());
  // The walk put the music back and dropped its entry, failed at the video and never came to the
  // game. Keeping the last two entries lets the next unmute finish the work.
  EXPECT_EQ(saved(), (SessionVolumeMap{{"ci_sink::2", 0.37f}, {"ci_sink::3", 0.5f}}));

  audio_.fail_set_of.reset();
  EXPECT_EQ(mute(false), "");
  EXPECT_EQ(audio_.volume_of("video"), 0.37f);
  EXPECT_EQ(audio_.volume_of("game"), 0.5f);
  EXPECT_FALSE(suppressed());
}

TEST_F(Suppression, AnUnreachableServerAtRestoreLosesNothing) {
  audio_.add(100, "music", 0.8f);
  EXPECT_EQ(mute(true), "");
  audio_.refuse_connection = true;
  EXPECT_EQ(mute(false), "连接音频服务失败: Connection refused");
  // The connection fails before any entry is touched, so the complete table is there for the next
  // attempt.
  EXPECT_TRUE(suppressed());
  audio_.refuse_connection = false;
  EXPECT_EQ(mute(false), "");
  EXPECT_EQ(audio_.volume_of("music"), 0.8f);
}

TEST_F(Suppression, AnUnreachableServerAtMuteSavesNothing) {
  audio_.add(100, "music", 0.8f);
  audio_.refuse_connection = true;
  EXPECT_EQ(mute(true), "连接音频服务失败: Connection refused");
  EXPECT_FALSE(suppressed());
}

TEST_F(Suppression, AFailedReadDuringTheCaptureSavesNothing) {
  audio_.add(100, "music", 0.8f);
  audio_.fail_reads = true;
  EXPECT_EQ(mute(true), "读取会话音量失败: 测试");
  EXPECT_FALSE(suppressed());
  // All volumes are read before the first one is set to 0, so a failed read leaves the players as
  // they were.
  EXPECT_EQ(audio_.volume_of("music"), 0.8f);
}

TEST_F(Suppression, AFailedZeroingStillCountsAsSuppressedAndUnmuteRestores) {
  audio_.add(100, "music", 1.0f);
  audio_.add(101, "video", 0.37f);
  audio_.fail_set_of = "2";
  EXPECT_EQ(mute(true), "设置会话音量失败: 测试");
  EXPECT_EQ(audio_.volume_of("music"), 0.0f);  // set before the failure, stays silent
  // The snapshot is stored before the zeroing starts. Both volumes are therefore on record
  // although the walk broke off at the video, and the unmute can undo the half-done mute.
  EXPECT_TRUE(suppressed());
  audio_.fail_set_of.reset();
  EXPECT_EQ(mute(false), "");
  EXPECT_EQ(audio_.volume_of("music"), 1.0f);
  EXPECT_EQ(audio_.volume_of("video"), 0.37f);
}

TEST_F(Suppression, SessionsThatEndDuringTheWalkAreMissedNotFailures) {
  audio_.add(100, "music", 1.0f).ends_before_change = true;
  // One vanished session is no error, but a walk that changes nothing at all is. The snapshot was
  // already saved by then, so the state still reads as suppressed until the unmute clears it.
  EXPECT_EQ(mute(true), "未能将任何会话音量调到 0");
  EXPECT_TRUE(suppressed());
  EXPECT_EQ(mute(false), "未能恢复任何会话音量");
  EXPECT_FALSE(suppressed());

  audio_.sessions[0].ends_before_change = false;
  audio_.add(101, "video", 0.37f);
  EXPECT_EQ(mute(true), "");
  audio_.sessions[1].ends_before_change = true;  // the video ends while the volumes go back
  // One of two restored is enough for success, and the entry of the session that ended is dropped
  // with the rest.
  EXPECT_EQ(mute(false), "");
  EXPECT_EQ(audio_.volume_of("music"), 1.0f);
  EXPECT_FALSE(suppressed());
}

TEST_F(Suppression, ABrokenTableRefusesEveryLaterCall) {
  audio_.add(100, "music", 1.0f);
  // The exception passes through to the caller and leaves the cache marked as broken, since a
  // half-finished change could have left wrong volumes in it. From then on mute, unmute and the
  // query each return the lock error.
  EXPECT_THROW((void)cache_.with_locked([](SessionVolumeMap&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(mute(true), "锁定会话音量缓存失败");
  EXPECT_EQ(mute(false), "锁定会话音量缓存失败");
  // Called directly because suppressed() itself expects success.
  auto r = suppressor_.is_sessions_suppressed();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "锁定会话音量缓存失败");
  EXPECT_EQ(audio_.volume_of("music"), 1.0f);
}

// Collects the formatted log lines of the suppression.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Takes the logger's name and the bare message, not the formatted line, so time and level stay
    // out of the comparison.
    lines.emplace_back(std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                       std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

TEST_F(Suppression, WritesItsDebugLinesUnderTheModuleTarget) {
  auto sink = std::make_shared<LineSink>();
  logging::install({sink});
  audio_.add(100, "music", 0.37f);
  audio_.add(kSelf, "our tones", 0.8f);
  EXPECT_EQ(mute(true), "");
  EXPECT_EQ(mute(false), "");
  // Takes the sink out again before the checks, so later tests don't log into it; the shared
  // pointer keeps the lines readable.
  logging::install({});
  // Order and additional lines don't matter here. Our own session is counted as skipped during the
  // mute but as missing during the restore, which goes by saved keys: of 2 sessions, 1 has an
  // entry.
  EXPECT_THAT(sink->lines, testing::IsSupersetOf({
                               "system::audio: 音量抑制请求 mute=true",
                               "system::audio: 进入抑制流程",
                               "system::audio: 跳过原因: 当前进程 pid=4000",
                               "system::audio: 会话音量快照 device_id=ci_sink pid=100 display_name=music volume=0.37",
                               "system::audio: 会话快照统计 total=2 skipped=1 captured=1",
                               "system::audio: 会话置零完成 device_id=ci_sink pid=100 display_name=music target=0",
                               "system::audio: 会话置零统计 total=2 skipped=1 missing=0 applied=1",
                               "system::audio: 音量抑制完成，置零会话数=1",
                               "system::audio: 待恢复会话数量=1",
                               "system::audio: 会话恢复完成 device_id=ci_sink pid=100 display_name=music volume=0.37",
                               "system::audio: 会话恢复统计 total=2 missing=1 restored=1",
                               "system::audio: 会话音量恢复完成，恢复数量=1",
                           }));
  for (const auto& line : sink->lines) EXPECT_THAT(line, testing::StartsWith("system::audio: "));
}

}  // namespace
