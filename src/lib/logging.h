#pragma once
// The process-wide log pipeline: a console output (stdout) and the daily log file, each with its
// own target/level filter. Every line is "<RFC 3339 local time> <LEVEL> <target>: <message>".
#include <spdlog/common.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lib/error.h"
#include "platform/files.h"

namespace logging {

using Level = spdlog::level::level_enum;

// Name of the environment variable whose directives replace both default filters.
inline constexpr const char* kFilterVariable = "SORVANEL_LOG";
// Target under which the voice-activity runner forwards the inference library's own messages.
inline constexpr const char* kInferenceTarget = "onnxruntime";
// Target of the shell's event-loop runner (GLib/GTK messages).
inline constexpr const char* kEventLoopTarget = "platform::event_loop";

// "level" or "target=level" directives separated by commas; the longest matching target wins.
class TargetFilter {
 public:
  static std::optional<TargetFilter> parse(std::string_view directives);
  bool enabled(std::string_view target, Level level) const;
  Level max_level() const;  // the most verbose level any directive lets through

 private:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };
  std::vector<Directive> directives_;
};

TargetFilter default_file_filter();
TargetFilter default_console_filter();

// One line in the shared layout, without colour: time, level, target, message, "\n".
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour = false) : colour_(colour) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(colour_); }

 private:
  bool colour_;
};
// RFC 3339 local time with offset; 3, 6 or 9 fraction digits as needed, none for a whole second.
std::string format_rfc3339_local(std::chrono::system_clock::time_point t);

// The daily log file writer: one file per local day, "<prefix>.<%Y-%m-%d>.log", switched on the
// first write that finds another date (forwards or backwards).
class DailyLogWriter {
 public:
  using DateSource = std::function<std::string()>;
  static lib::Result<std::unique_ptr<DailyLogWriter>> create(std::filesystem::path folder, std::string prefix,
                                                             DateSource today = {});
  ~DailyLogWriter();
  // Writes the bytes with one write to the file of today's date; the error text on failure.
  lib::Result<std::size_t> write(std::string_view bytes);
  // Opens today's file afresh (after the files were deleted from under us).
  void reopen();
  const std::filesystem::path& folder() const { return folder_; }

 private:
  DailyLogWriter(std::filesystem::path folder, std::string prefix, DateSource today)
      : folder_(std::move(folder)), prefix_(std::move(prefix)), today_(std::move(today)) {}
  std::filesystem::path folder_;
  std::string prefix_;
  DateSource today_;
  std::mutex mutex_;
  std::string current_date_;
  std::optional<platform::AppendFile> file_;
};

std::string local_date_text(std::chrono::system_clock::time_point t = std::chrono::system_clock::now());
lib::Result<platform::AppendFile> open_daily_log_file(const std::filesystem::path& folder, std::string_view prefix,
                                                      std::string_view date);

// <local data>/<app identifier>/logs, or the relative <app identifier>/logs without one.
std::filesystem::path log_folder_path();
// Deletes *.log and "sorvanel.log.*" files whose last write is more than 7 days before `now`.
void clean_old_log_files(const std::filesystem::path& folder,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Start-up's logging step. Fails with the operating system's error text.
struct LoggingOptions {
  bool announce_folder = true;     // "日志文件位置: ..." on stderr
  bool console_on_stderr = false;  // the command-line driver keeps stdout for its answers
};
lib::Status<std::string> init_logging(LoggingOptions options = {});
// Today's file was deleted (log clean-up): open it again.
void reopen_log_file();
// Installs the given sinks as the pipeline (tests).
void install(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

// A module's handle: logging::Logger log{"core::db"}; log.info("...{}", x);
class Logger {
 public:
  explicit constexpr Logger(std::string_view target) : target_(target) {}
  template <class... A>
  void log(Level lvl, fmt::format_string<A...> f, A&&... a) const {
    if (enabled(target_, lvl)) write(target_, lvl, fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A> void trace(fmt::format_string<A...> f, A&&... a) const { log(Level::trace, f, std::forward<A>(a)...); }
  template <class... A> void debug(fmt::format_string<A...> f, A&&... a) const { log(Level::debug, f, std::forward<A>(a)...); }
  template <class... A> void info(fmt::format_string<A...> f, A&&... a) const { log(Level::info, f, std::forward<A>(a)...); }
  template <class... A> void warn(fmt::format_string<A...> f, A&&... a) const { log(Level::warn, f, std::forward<A>(a)...); }
  template <class... A> void error(fmt::format_string<A...> f, A&&... a) const { log(Level::err, f, std::forward<A>(a)...); }
  std::string_view target() const { return target_; }

 private:
  std::string_view target_;
};

}  // namespace logging
