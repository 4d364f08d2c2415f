// Recording files: the WAV layout, safe file names, writes that never replace or leave partial
// files, and reads and opens confined to the recordings folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "commands/history.h"
#include "core/recordings/recordings.h"
#include "lib/base64.h"
#include "log_capture.h"
#include "state/app_state.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
namespace rec = core::recordings;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::string hex(const uint8_t* p, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", p[i]);
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WavHeader, FixedLayoutWithBothLengths) {
  const std::string fixed = "57415645" "666d7420" "10000000" "0100" "0100" "803e0000" "007d0000" "0200" "1000" "64617461";
  auto none = rec::wav_header(0);
  EXPECT_EQ(hex(none.data(), none.size()), "52494646" "24000000" + fixed + "00000000");
  auto three_samples = rec::wav_header(6);
  EXPECT_EQ(hex(three_samples.data(), three_samples.size()), "52494646" "2a000000" + fixed + "06000000");
  auto odd = rec::wav_header(3);
  EXPECT_EQ(hex(odd.data() + 4, 4), "27000000");
  EXPECT_EQ(hex(odd.data() + 40, 4), "03000000");
  auto hour = rec::wav_header(115200000);
  EXPECT_EQ(hex(hour.data() + 40, 4), "00d0dd06");
}

TEST(RecordingName, SessionIdKeepsOnlySafeCharactersOfItsFirstEightBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string id;
    std::string part;
  };
  const Case cases[] = {
      {"abcdefghijkl", "abcdefgh"},
      {"abc", "abc"},
      {"", ""},
      {"0f3c-9a_Zk", "0f3c-9a_"},
      {"../../etc/passwd", "et"},  // of "../../et" only the letters stay
      {"a/b\\c.d-e_f", "abcd-"},  // separators and dots dropped
      {"-rf x", "-rfx"},           // harmless behind the time stamp
      {"abcdef中文", "abcdef"},    // the 8-byte cut backs off to a character boundary
      {"中文字", ""},              // whole characters only, and none of them kept
      {"ab\ncd\0ef"s, "abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(rec::session_id_part(c.id), c.part) << c.id;

  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 4;
  t.tm_min = 7;
  t.tm_sec = 9;
  EXPECT_EQ(rec::file_stem(t, "sess123456"), "20260305_040709_sess1234");
  EXPECT_EQ(rec::file_stem(t, ""), "20260305_040709_");
}

TEST(RecordingWrite, NeverReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::vector<uint8_t> first = {1, 2, 3, 4};
  std::vector<uint8_t> second = {9, 9};
  auto a = rec::write_new_wav(dir.path(), "20260305_040709_abc", first);
  auto b = rec::write_new_wav(dir.path(), "20260305_040709_abc", second);
  auto c = rec::write_new_wav(dir.path(), "20260305_040709_abc", {});
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a->filename(), "20260305_040709_abc.wav");
  EXPECT_EQ(b->filename(), "20260305_040709_abc_2.wav");
  EXPECT_EQ(c->filename(), "20260305_040709_abc_3.wav");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"20260305_040709_abc.wav", "20260305_040709_abc_2.wav", "20260305_040709_abc_3.wav"}));
  auto header = rec::wav_header(4);
  EXPECT_EQ(read_file(*a), std::string(header.begin(), header.end()) + "\x01\x02\x03\x04");
  EXPECT_EQ(read_file(*b).size(), 46u);
  EXPECT_EQ(read_file(*c).size(), 44u);
}

TEST(RecordingWrite, FailedWriteLeavesNothingBehind) {
  TempDir dir;
  // A file-size limit makes the write fail part-way, as a full disk would.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = rec::write_new_wav(dir.path(), "stem", std::vector<uint8_t>(5000, 7));
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error 27)"), std::string::npos) << r.error();
  EXPECT_TRUE(names_in(dir.path()).empty());

  auto missing = rec::write_new_wav(dir.path() / "gone", "stem", {1, 2});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(RecordingResolve, OnlyRegularFilesInsideTheFolderAfterResolvingLinks) {
  TempDir root;
  fs::path dir = root / "recordings";
  fs::create_directories(dir / "sub");
  write_file(dir / "a.wav", "a");
  write_file(dir / "sub" / "b.wav", "b");
  write_file(root / "secret.txt", "s");
  write_file(root / "recordings-evil.wav", "e");  // shares the folder's name as a prefix
  fs::create_symlink(root / "secret.txt", dir / "link-out.wav");
  fs::create_symlink(dir / "a.wav", root / "link-in.wav");
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);

  struct Case {
    fs::path path;
    std::string want;  // the resolved path, or the refusal
  };
  const std::string outside = "不在录音文件夹中: ";
  const Case cases[] = {
      {dir / "a.wav", (dir / "a.wav").string()},
      {dir / "sub" / "b.wav", (dir / "sub" / "b.wav").string()},
      {dir / "sub" / ".." / "a.wav", (dir / "a.wav").string()},
      {root / "link-in.wav", (dir / "a.wav").string()},  // a link from outside to a recording
      {dir / "link-out.wav", outside + (dir / "link-out.wav").string()},
      {dir / ".." / "secret.txt", outside + (dir / ".." / "secret.txt").string()},
      {root / "recordings-evil.wav", outside + (root / "recordings-evil.wav").string()},
      {"/etc/passwd", outside + "/etc/passwd"},
      {dir, outside + dir.string()},
      {dir / "sub", "不是普通文件: " + (dir / "sub").string()},
      {dir / "pipe.wav", "不是普通文件: " + (dir / "pipe.wav").string()},
  };
  for (const auto& c : cases) {
    auto r = rec::resolve_recording(dir, c.path.string());
    EXPECT_EQ(r.ok() ? r->string() : r.error(), c.want) << c.path;
  }
  // Through a link to the folder itself, the folder's own files still count as inside.
  fs::create_symlink(dir, root / "alias");
  auto via_alias = rec::resolve_recording(root / "alias", (dir / "a.wav").string());
  EXPECT_TRUE(via_alias.ok());
  EXPECT_FALSE(rec::resolve_recording(root / "no-such-folder", (dir / "a.wav").string()).ok());
}

// A stand-in desktop: one application, a script that notes what it was asked to open, made
// the default for WAV files and folders. Set before GIO reads the environment.
class FakeDesktop {
 public:
  FakeDesktop() {
    fs::create_directories(root_ / "sys" / "applications");
    fs::create_directories(root_ / "config");
    fs::create_symlink("/usr/share/mime", root_ / "sys" / "mime");
    fs::path script = root_ / "handler.sh";
    write_file(script, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{}'\n", opened_.string()));
    fs::permissions(script, fs::perms::owner_all);
    write_file(root_ / "sys" / "applications" / "sorvanel-test-opener.desktop",
               fmt::format("[Desktop Entry]\nType=Application\nName=Test opener\nExec={} %f\n"
                           "MimeType=audio/x-wav;inode/directory;\n",
                           script.string()));
    write_file(root_ / "config" / "mimeapps.list",
               "[Default Applications]\naudio/x-wav=sorvanel-test-opener.desktop\n"
               "inode/directory=sorvanel-test-opener.desktop\n");
    setenv("XDG_DATA_DIRS", (root_ / "sys").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "config").c_str(), 1);
  }
  // What the handler received, once it has run (it starts detached).
  std::string wait_opened() {
    for (int i = 0; i < 100; ++i) {
      std::string s = read_file(opened_);
      if (!s.empty() && s.back() == '\n') return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

 private:
  TempDir root_;
  fs::path opened_ = root_ / "opened.txt";
};

// Everything that uses the real folder beside this executable, in one test so that parallel
// test processes never share it.
TEST(RecordingCommands, InTheFolderBesideTheExecutable) {
  FakeDesktop desktop;
  TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  setenv("MODEL_CONFIG_PATH", SORVANEL_SOURCE_DIR "/model_config.json", 1);
  LogCapture logs;
  auto opened = state::open_app_state();
  ASSERT_TRUE(opened.ok()) << opened.error().error.full_description();
  state::AppState& st = **opened;

  fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  fs::path dir = exe_dir / "recordings";
  fs::remove_all(dir);

  // No folder yet: clearing answers null, logs nothing, and still forgets every path.
  ASSERT_TRUE(st.db.save_transcription({.original_text = "x", .audio_path = (dir / "old.wav").string()}).ok());
  logs->clear();
  auto cleared = commands::clear_audio_files(st);
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(cleared->is_null());
  EXPECT_TRUE(logs->messages().empty());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(st.db.list_transcriptions(1, 0)->at(0).audio_path, std::nullopt);

  // The folder cannot be made: the system's message alone.
  write_file(dir, "a file in the way");
  auto blocked = commands::save_audio_file("", "s");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
  EXPECT_EQ(commands::get_audio_dir().error(), blocked.error());
  fs::remove(dir);

  // get_audio_dir creates it and answers the same path every time.
  auto audio_dir = commands::get_audio_dir();
  ASSERT_TRUE(audio_dir.ok());
  EXPECT_EQ(audio_dir->get<std::string>(), dir.string());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(commands::get_audio_dir()->get<std::string>(), dir.string());

  // Save: name after the local time and the safe part of the session id; header plus samples.
  const std::string samples("\x01\x00\xff\x7f\x00\x80", 6);  // three samples
  logs->clear();
  auto saved = commands::save_audio_file(lib::base64_encode(samples), "a/b-1234567890");
  ASSERT_TRUE(saved.ok()) << saved.error();
  fs::path path = saved->get<std::string>();
  EXPECT_EQ(path.parent_path(), dir);
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(R"(\d{8}_\d{6}_ab-1234\.wav)")))
      << path.filename();
  auto header = rec::wav_header(6);
  std::string whole = std::string(header.begin(), header.end()) + samples;
  EXPECT_EQ(read_file(path), whole);
  EXPECT_EQ(logs->messages(), std::vector<std::string>{"[录音] 已保存: " + path.string()});

  // Read it back: base64 of the whole file, header included.
  auto read = commands::read_audio_file(path.string());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->get<std::string>(), lib::base64_encode(whole));

  // A second save in the same second with the same session keeps both.
  auto again = commands::save_audio_file(lib::base64_encode(samples), "a/b-1234567890");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->get<std::string>(), path.string());
  EXPECT_TRUE(fs::exists(path));

  // Empty and odd payloads; malformed base64 writes nothing.
  auto empty = commands::save_audio_file("", "");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(std::regex_match(fs::path(empty->get<std::string>()).filename().string(),
                               std::regex(R"(\d{8}_\d{6}_(_\d+)?\.wav)")));
  std::string empty_file = read_file(empty->get<std::string>());
  ASSERT_EQ(empty_file.size(), 44u);
  EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(empty_file.data()) + 4, 4), "24000000");
  EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(empty_file.data()) + 40, 4), "00000000");
  auto odd = commands::save_audio_file("AQID", "odd");
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(read_file(odd->get<std::string>()).size(), 47u);
  auto before = names_in(dir);
  auto bad = commands::save_audio_file("AQI", "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Base64 解码失败: ", 0), 0u) << bad.error();
  EXPECT_EQ(names_in(dir), before);

  // Refusals: missing, outside the folder, links out of it, folders and pipes.
  TempDir outside;
  write_file(outside / "private.wav", std::string(44, 'p'));
  fs::create_symlink(outside / "private.wav", dir / "sneaky.wav");
  fs::create_directories(dir / "folder.wav");
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  struct Refusal {
    std::string path;
    std::string reason;  // after the command's label
  };
  const Refusal refusals[] = {
      {(outside / "private.wav").string(), "不在录音文件夹中: " + (outside / "private.wav").string()},
      {(dir / "sneaky.wav").string(), "不在录音文件夹中: " + (dir / "sneaky.wav").string()},
      {(dir / ".." / "recordings" / ".." / "test_recordings").string(),
       "不在录音文件夹中: " + (dir / ".." / "recordings" / ".." / "test_recordings").string()},
      {(dir / "folder.wav").string(), "不是普通文件: " + (dir / "folder.wav").string()},
      {(dir / "pipe.wav").string(), "不是普通文件: " + (dir / "pipe.wav").string()},
  };
  for (const auto& r : refusals) {
    auto got = commands::read_audio_file(r.path);
    ASSERT_FALSE(got.ok()) << r.path;
    EXPECT_EQ(got.error(), "读取文件失败: " + r.reason);
    EXPECT_EQ(got.error().find("不存在"), std::string::npos);  // the page would forget the path
    auto op = commands::open_audio_file(r.path);
    ASSERT_FALSE(op.ok()) << r.path;
    EXPECT_EQ(op.error(), "无法打开音频文件: " + r.reason);
  }
  for (const std::string& missing : {(dir / "gone.wav").string(), std::string(""), std::string("relative/none.wav")}) {
    EXPECT_EQ(commands::read_audio_file(missing).error(), "音频文件不存在: " + missing);
    EXPECT_EQ(commands::open_audio_file(missing).error(), "音频文件不存在: " + missing);
  }
  fs::remove(dir / "pipe.wav");
  fs::remove(dir / "sneaky.wav");

  // Files larger than any recording are refused unread (sparse files: no disk space used).
  struct Oversized {
    uint64_t size;
    std::string reason;
  } oversized[] = {
      {2ull << 30, "文件过大 (2048.0 MB，上限 200 MB)"},
      {rec::kMaxRecordingBytes + 1, "文件过大 (200.0 MB，上限 200 MB)"},
  };
  for (const auto& o : oversized) {
    fs::path big = dir / "huge.wav";
    write_file(big, "");
    fs::resize_file(big, o.size);
    auto got = commands::read_audio_file(big.string());
    ASSERT_FALSE(got.ok()) << o.size;
    EXPECT_EQ(got.error(), "读取文件失败: " + o.reason);
    fs::remove(big);
  }

  // Open: the desktop's default application receives the file as a file URI.
  logs->clear();
  auto open = commands::open_audio_file(path.string());
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_TRUE(open->is_null());
  EXPECT_EQ(desktop.wait_opened(), path.string() + "\n");
  EXPECT_EQ(logs->messages(), std::vector<std::string>{"[录音] 打开播放: " + path.string()});
  // A type that no application takes is reported.
  write_file(dir / "unknown.zzqx", std::string("\x00\x01\x02\x03", 4));
  auto unhandled = commands::open_audio_file((dir / "unknown.zzqx").string());
  ASSERT_FALSE(unhandled.ok());
  EXPECT_EQ(unhandled.error().rfind("无法打开音频文件: ", 0), 0u) << unhandled.error();

  // Clearing removes every file, keeps sub-folders, forgets every path.
  ASSERT_TRUE(st.db.save_transcription({.original_text = "y", .audio_path = path.string()}).ok());
  logs->clear();
  ASSERT_TRUE(commands::clear_audio_files(st).ok());
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"folder.wav"});
  EXPECT_EQ(logs->messages(), std::vector<std::string>{"[数据管理] 录音文件已清除"});
  EXPECT_EQ(*st.db.count_transcriptions(0), (std::pair<int64_t, int64_t>(2, 0)));
  EXPECT_EQ(commands::clear_all_transcription_audio_paths(st)->get<int64_t>(), 0);
  EXPECT_EQ(commands::read_audio_file(path.string()).error(), "音频文件不存在: " + path.string());

  // The path commands only touch the database.
  ASSERT_TRUE(st.db.save_transcription({.original_text = "z", .audio_path = "/x/a.wav"}).ok());
  EXPECT_EQ(commands::clear_transcription_audio_path(st, "/x/b.wav")->get<int64_t>(), 0);
  EXPECT_EQ(commands::clear_transcription_audio_path(st, "/x/a.wav")->get<int64_t>(), 1);
  fs::remove_all(dir);
}

}  // namespace
