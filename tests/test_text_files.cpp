// The prompt debug log and exported text files: round trips, missing files, the failures'
// answers, and exports only to a path chosen in the save dialog, never through a link, never
// leaving a half-written file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include "commands/system.h"
#include "helpers/app_test_support.h"
#include "lib/product.h"
#include "system/text_files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using desktop_test::CapturedLog;
using desktop_test::RecordingApp;
using testing::ElementsAre;
using testing::StartsWith;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Sorted, because a directory is listed in no particular order and the tests compare whole lists.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sends the program's data folder to a temporary place for each test. The commands take no path,
// so the environment variable is the way to steer them.
class PromptDebugLog : public testing::Test {
 protected:
  PromptDebugLog() {
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer.
    if (old) saved_ = old;
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
  }
  // Runs before the members are destroyed, so the variable is restored before the temporary folder
  // is deleted.
  ~PromptDebugLog() override {
    if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
  // Only computes the path; the tests and the commands create the folder.
  fs::path folder() const { return data_.path() / lib::kAppIdentifier; }
  fs::path file() const { return folder() / "prompt_debug.json"; }

  TempDir data_;
  // Empty if the variable was not set, which differs from being set to an empty text: the first is
  // undone by unsetenv.
  std::optional<std::string> saved_;
};

// Reading creates the folder but not the file, and a missing file counts as an empty list.
TEST_F(PromptDebugLog, AFreshProfileReadsAnEmptyListAndGetsOnlyTheFolder) {
  auto r = commands::read_prompt_debug_log();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "[]");
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PromptDebugLog, WritesAndReadsBackExactlyAndTheLastWriteWins) {
  CapturedLog log;
  const std::string entries_text = "[\n  {\n    \"prompt\": \"你好\"\n  }\n]";
  // The text is stored unchecked, so a text that is not JSON is accepted. It is also no shorter or
  // longer leftover in the next read, which must match exactly.
  ASSERT_TRUE(commands::write_prompt_debug_log("not json at all").ok());
  ASSERT_TRUE(commands::write_prompt_debug_log(entries_text).ok());
  EXPECT_EQ(commands::read_prompt_debug_log().value(), entries_text);
  EXPECT_EQ(read_file(file()), entries_text);  // no byte-order mark, no change
  ASSERT_TRUE(commands::write_prompt_debug_log("[]").ok());
  EXPECT_EQ(commands::read_prompt_debug_log().value(), "[]");
  EXPECT_EQ(entries(folder()), std::vector<std::string>{"prompt_debug.json"});  // no temporary files left
  EXPECT_EQ(log.lines().back(), "commands::system: [调试] 提示词日志已写入: " + file().string());
}

TEST_F(PromptDebugLog, DeletingTwiceAnswersNullBothTimesAndLogsOnce) {
  CapturedLog log;
  ASSERT_TRUE(commands::write_prompt_debug_log("[]").ok());
  // The second round finds no file and still succeeds with null, but does not log a deletion that
  // did not happen.
  for (int i = 0; i < 2; ++i) {
    auto r = commands::delete_prompt_debug_log();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), nullptr);
  }
  EXPECT_FALSE(fs::exists(file()));
  auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "commands::system: [调试] 提示词日志已删除"), 1);
  EXPECT_EQ(commands::read_prompt_debug_log().value(), "[]");
}

TEST_F(PromptDebugLog, UnreadableContentAndAFolderInItsPlaceAreErrors) {
  fs::create_directories(folder());
  // The bytes FF and FE never occur in UTF-8, so reading must fail instead of passing on damaged
  // text.
  write_file(file(), std::string("[\"\xff\xfe\"]"));
  EXPECT_THAT(commands::read_prompt_debug_log().error(), StartsWith("读取提示词日志失败: "));
  fs::remove(file());
  // A folder under the file's name makes reading, writing and deleting fail, each with its own
  // message.
  fs::create_directory(file());
  EXPECT_THAT(commands::read_prompt_debug_log().error(), StartsWith("读取提示词日志失败: "));
  EXPECT_THAT(commands::write_prompt_debug_log("[]").error(), StartsWith("写入提示词日志失败: "));
  EXPECT_THAT(commands::delete_prompt_debug_log().error(), StartsWith("删除提示词日志失败: "));
}

// Shows the difference between the two commands: with a file in the folder's place the write
// reports an error, while the read falls back to the empty list.
TEST_F(PromptDebugLog, AMissingDataFolderFailsTheWrite) {
  // The identifier's folder cannot be made where a file stands.
  fs::remove_all(folder());
  write_file(folder(), "a file");
  EXPECT_THAT(commands::write_prompt_debug_log("[]").error(), StartsWith("写入提示词日志失败: "));
  EXPECT_EQ(commands::read_prompt_debug_log().value(), "[]");
}

class ExportFile : public testing::Test {
 protected:
  // Plays the save dialog: it notes the path as chosen but creates no file. The path is put in its
  // normal form first, because the fake application holds its chosen paths in that form.
  fs::path choose(const std::string& name) {
    fs::path p = dir_ / name;
    app_.chosen.insert(platform::normal_save_path(p));
    return p;
  }
  TempDir dir_;
  RecordingApp app_;
};

TEST_F(ExportFile, WritesAChosenPathAndReplacesItsWholeContent) {
  CapturedLog log;
  auto p = choose("字幕.srt");
  ASSERT_TRUE(commands::write_text_file(app_, p.string(), "1\n00:00:00,000 --> 00:00:01,000\n你好\n").ok());
  EXPECT_EQ(read_file(p), "1\n00:00:00,000 --> 00:00:01,000\n你好\n");
  // The second text is shorter than the first, so any remains of the old content would show.
  ASSERT_TRUE(commands::write_text_file(app_, p.string(), "short").ok());
  EXPECT_EQ(read_file(p), "short");
  // The one entry left proves that no temporary file stays beside the export.
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"字幕.srt"});
  EXPECT_EQ(log.lines().back(), "commands::system: [导出] 文件已写入: " + p.string());
}

// The mode is set with chmod, so the umask has no part in it, and 0640 must survive the
// replacement.
TEST_F(ExportFile, KeepsTheModeOfTheFileItReplaces) {
  auto p = choose("notes.txt");
  write_file(p, "old");
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(commands::write_text_file(app_, p.string(), "new").ok());
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The refusal comes before any file is created. Afterwards the path is chosen and then written
// with an extra "." in it, which the normal form removes.
TEST_F(ExportFile, RefusesAPathTheUserDidNotChoose) {
  auto p = dir_ / "elsewhere.txt";
  auto r = commands::write_text_file(app_, p.string(), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "写入文件失败: 该路径未在保存对话框中选择");
  EXPECT_FALSE(fs::exists(p));
  // The same file named another way is the chosen one.
  choose("elsewhere.txt");
  EXPECT_TRUE(commands::write_text_file(app_, (dir_ / "." / "elsewhere.txt").string(), "x").ok());
}

TEST_F(ExportFile, AMissingFolderFailsAndCreatesNothing) {
  auto p = choose("missing/out.txt");
  auto r = commands::write_text_file(app_, p.string(), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("写入文件失败: "));
  // Error 2 is the system's "No such file or directory", so the real cause must reach the message.
  // The missing folder is not created on the way.
  EXPECT_THAT(r.error(), testing::HasSubstr("(os error 2)"));
  EXPECT_TRUE(entries(dir_.path()).empty());
}

TEST_F(ExportFile, NeverWritesThroughASymbolicLink) {
  auto target = dir_ / "precious.txt";
  write_file(target, "keep me");
  // Chosen before the link exists, so the noted path is that of the link and cannot have been
  // resolved to its target. Even a chosen path is refused if it is a link.
  auto link = choose("link.txt");
  fs::create_symlink(target, link);
  auto r = commands::write_text_file(app_, link.string(), "overwritten");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("写入文件失败: "));
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(ExportFile, AFailedWriteLeavesTheOldFileWhole) {
  auto p = choose("transcript.txt");
  write_file(p, "the old transcript");
  // Files may grow to 4 KiB only, so the write of 64 KiB fails part way (EFBIG, not a signal).
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the limit raises SIGXFSZ, which would end the test process by default. When it is
  // ignored, the write returns an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Copies the old limits so that the hard limit stays, and the soft one can be raised again
  // afterwards.
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = commands::write_text_file(app_, p.string(), std::string(65536, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Limit and handler are restored before the first check on the result, since a failing ASSERT
  // leaves the test at once and later tests would inherit both.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("写入文件失败: "));
  EXPECT_EQ(read_file(p), "the old transcript");
  // The half-written data must be gone too, not just kept out of the old file.
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"transcript.txt"});
}

}  // namespace
