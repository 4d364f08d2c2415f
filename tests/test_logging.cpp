/*
 * Exercises the log library on real files in temporary folders: removal of old files, the writer
 * that changes file with the date, the layout of a line and the level filters per target. Time is
 * mostly supplied by the tests: cleanup receives its `now`, most writers a function that returns
 * the day, and the layout fixed time points, so results do not depend on the day of the run. The
 * layout test changes the TZ variable of the whole process and removes it at its end.
 */
#include "lib/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "test_support.h"

using namespace std::chrono;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {
// Sets access and modification time alike, keeping the nanoseconds so that a file's age is exact.
// The split into seconds and remainder needs a time after 1970, since a negative remainder is not
// a valid tv_nsec.
void set_mtime(const fs::path& p, system_clock::time_point t) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ns / 1'000'000'000;
  ts[0].tv_nsec = ts[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}
}  // namespace

TEST(CleanOldLogFiles, KeepsExactlySevenDaysAndOnlyMatchingNames) {
  TempDir dir;
  // File ages and cleanup share this one value. With a second clock reading, the file aged exactly
  // 604800 s would already be over the limit.
  auto now = system_clock::now();
  struct Case {
    const char* name;
    system_clock::duration age;
    bool kept;
  } cases[] = {
      {"sorvanel.2025-03-01.log", seconds(604800), true},       // exactly 7 days
      {"sorvanel.2025-03-02.log", seconds(604801), false},      // one second older
      {"a.log", hours(24 * 8), false},
      {"x.LOG", hours(24 * 8), true},                            // case-sensitive
      {"sorvanel.log", hours(24 * 8), false},
      {"sorvanel.log.1", hours(24 * 8), false},
      {"sorvanel.log.2025-01-01", hours(24 * 8), false},
      {"sorvanel.log.", hours(24 * 8), true},                    // 13 characters: not longer
      {"notes.txt", hours(24 * 30), true},
      {"future.log", -hours(24 * 30), true},                     // last write in the future
      {"sorvanel.2025-03-03.log", hours(1), true},
  };
  for (const auto& c : cases) {
    testing_support::write_file(dir / c.name, "x");
    // Must follow the write, which itself sets the modification time to the present.
    set_mtime(dir / c.name, now - c.age);
  }
  logging::clean_old_log_files(dir.path(), now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
}

TEST(DailyLogWriter, SwitchesFilesWhenTheDateChangesEitherWay) {
  TempDir dir;
  std::string today = "2025-03-07";
  // The lambda captures `today` by reference, so each assignment below moves the writer's date.
  auto w = logging::DailyLogWriter::create(dir.path(), "sorvanel", [&] { return today; });
  ASSERT_TRUE(w.ok()) << w.error();
  ASSERT_TRUE((*w)->write("one\n").ok());
  today = "2025-03-08";
  ASSERT_TRUE((*w)->write("two\n").ok());
  today = "2025-03-06";  // clock moved backwards
  ASSERT_TRUE((*w)->write("three\n").ok());
  // Going back to a day that already has a file must append to it, hence "one\nfour\n".
  today = "2025-03-07";
  ASSERT_TRUE((*w)->write("four\n").ok());
  EXPECT_EQ(testing_support::read_file(dir / "sorvanel.2025-03-07.log"), "one\nfour\n");
  EXPECT_EQ(testing_support::read_file(dir / "sorvanel.2025-03-08.log"), "two\n");
  EXPECT_EQ(testing_support::read_file(dir / "sorvanel.2025-03-06.log"), "three\n");
}

TEST(DailyLogWriter, ContinuesAnExistingFileOfTheSameDay) {
  TempDir dir;
  testing_support::write_file(dir / "sorvanel.2025-03-07.log", "earlier\n");
  auto w = logging::DailyLogWriter::create(dir.path(), "sorvanel", [] { return std::string("2025-03-07"); });
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->write("later\n").ok());
  EXPECT_EQ(testing_support::read_file(dir / "sorvanel.2025-03-07.log"), "earlier\nlater\n");
}

TEST(DailyLogWriter, FailsWhenTheFolderCannotBeCreated) {
  TempDir dir;
  testing_support::write_file(dir / "file", "x");
  // A path below a regular file can never become a folder, whatever rights the test runs with.
  auto w = logging::DailyLogWriter::create(dir / "file" / "logs", "sorvanel");
  EXPECT_FALSE(w.ok());
}

TEST(LogPipeline, ManyThreadsNeverTearALine) {
  TempDir dir;
  auto created = logging::DailyLogWriter::create(dir.path(), "sorvanel", [] { return std::string("2025-01-01"); });
  ASSERT_TRUE(created.ok());
  std::shared_ptr<logging::DailyLogWriter> w = std::move(created).value();
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Each thread fills its lines with its own letter, from 'a' for thread 0 to 'h' for thread
        // 7, so text from two threads in one line shows up.
        std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(200, 'a' + t) + "\n";
        ASSERT_TRUE(w->write(line).ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::istringstream in(testing_support::read_file(dir / "sorvanel.2025-01-01.log"));
  // Group 2 takes the first filler letter and \2{199} demands the same letter 199 times more, 200
  // in all. A line mixed from two threads cannot match.
  std::regex shape(R"(thread (\d) line \d+ ([a-h])\2{199})");
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) ASSERT_TRUE(std::regex_match(line, shape)) << line;
  // The shape check alone would miss lost lines: 8 threads with 500 lines each must leave 4000.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LineLayout, TimeLevelTargetMessage) {
  // tzset makes the C library read the changed TZ. 1741310102 is 01:15:02 UTC, so 09:15:02 at
  // +08:00.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  auto t = system_clock::time_point(seconds(1741310102)) + nanoseconds(123456700);  // 2025-03-07T09:15:02 +08:00
  // The fraction has nine, six or three digits, whichever is the shortest that loses nothing, and
  // is left out at zero: 120 ms gives .120 and 5 µs gives .000005.
  EXPECT_EQ(logging::format_rfc3339_local(t), "2025-03-07T09:15:02.123456700+08:00");
  EXPECT_EQ(logging::format_rfc3339_local(system_clock::time_point(seconds(1741310102))), "2025-03-07T09:15:02+08:00");
  EXPECT_EQ(logging::format_rfc3339_local(system_clock::time_point(seconds(1741310102)) + milliseconds(120)),
            "2025-03-07T09:15:02.120+08:00");
  EXPECT_EQ(logging::format_rfc3339_local(system_clock::time_point(seconds(1741310102)) + microseconds(5)),
            "2025-03-07T09:15:02.000005+08:00");

  logging::LineFormatter f;
  spdlog::memory_buf_t buf;
  spdlog::details::log_msg msg(spdlog::source_loc{}, "core::db", spdlog::level::warn, "数据库 ok");
  // The message was stamped with the current time when it was built, so the fixed time replaces
  // it.
  msg.time = t;
  f.format(msg, buf);
  EXPECT_EQ(std::string(buf.data(), buf.size()), "2025-03-07T09:15:02.123456700+08:00  WARN core::db: 数据库 ok\n");
  unsetenv("TZ");
  tzset();
}

TEST(TargetFilter, DefaultsAndDirectives) {
  using L = logging::Level;
  auto file = logging::default_file_filter();
  EXPECT_TRUE(file.enabled("core::db", L::info));
  EXPECT_FALSE(file.enabled("core::db", L::debug));
  // By default the inference target needs a higher level than other targets: info passes for
  // core::db but not here.
  EXPECT_FALSE(file.enabled(logging::kInferenceTarget, L::info));
  EXPECT_TRUE(file.enabled(logging::kInferenceTarget, L::warn));
  auto console = logging::default_console_filter();
  EXPECT_FALSE(console.enabled("core::db", L::info));
  EXPECT_TRUE(console.enabled("core::db", L::warn));
  EXPECT_FALSE(console.enabled(logging::kEventLoopTarget, L::warn));

  auto debug = logging::TargetFilter::parse("debug");
  ASSERT_TRUE(debug);
  // A bare level applies to all targets and leaves no default exception for the inference target.
  EXPECT_TRUE(debug->enabled(logging::kInferenceTarget, L::debug));
  auto mixed = logging::TargetFilter::parse("warn, core=debug ,core::db=error");
  ASSERT_TRUE(mixed);
  // The longest matching target wins: core::db::schema falls under core::db=error, not core=debug.
  // Matching goes by whole path parts, so corex is not under core and gets the general warn.
  // Blanks around a directive are ignored.
  EXPECT_TRUE(mixed->enabled("core::config", L::debug));
  EXPECT_FALSE(mixed->enabled("core::db::schema", L::warn));
  EXPECT_FALSE(mixed->enabled("corex", L::info));
  // One bad directive refuses the whole text, as "info,core=nope" shows.
  for (const char* bad : {"", "loud", "core=", "=info", "info,core=nope"})
    EXPECT_FALSE(logging::TargetFilter::parse(bad)) << bad;
}
