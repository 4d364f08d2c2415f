/*
 * Filters log messages by target and level, lays them out with time, level and target, and sends
 * them to the console and to a file per day. init_logging builds one sink for each and puts both
 * in the shared pipeline; write then offers a message to each sink, which drops what its filter
 * rejects and passes the formatted line to its output. The list of sinks has no lock, so install
 * must be done before other threads log. The outputs do lock: the console through console_mutex,
 * the file inside DailyLogWriter.
 */
#include "lib/logging.h"

#include <cstdlib>
#include <ctime>
#include <system_error>

#include "lib/product.h"
#include "platform/folders.h"
#include "platform/local_time.h"

namespace logging {
namespace fs = std::filesystem;

// ---------------------------------------------------------------- filters

namespace {
std::optional<Level> parse_level(std::string_view s) {
  std::string l(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // non-ASCII bytes have where char is signed.
  for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l == "trace") return Level::trace;
  if (l == "debug") return Level::debug;
  if (l == "info") return Level::info;
  if (l == "warn" || l == "warning") return Level::warn;
  if (l == "error") return Level::err;
  if (l == "off") return Level::off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A prefix matches only up to a :: boundary: app matches app and app::net but not apple. The empty
// prefix belongs to a directive without a target and matches everything.
bool target_matches(std::string_view prefix, std::string_view target) {
  if (prefix.empty()) return true;
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}
}  // namespace

// One bad directive rejects the whole text, while empty parts are skipped: info,,app=debug gives
// two directives, and a lone comma gives nullopt.
std::optional<TargetFilter> TargetFilter::parse(std::string_view text) {
  TargetFilter f;
  bool any = false;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto part = trim(text.substr(0, comma));
    // The last part needs its own case: npos + 1 wraps to 0, so substr would return the same text
    // and the loop would never end.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      auto lvl = parse_level(part);
      if (!lvl) return std::nullopt;
      f.directives_.push_back({"", *lvl});
    } else {
      auto target = trim(part.substr(0, eq));
      auto lvl = parse_level(trim(part.substr(eq + 1)));
      if (target.empty() || !lvl) return std::nullopt;
      f.directives_.push_back({std::string(target), *lvl});
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return f;
}

bool TargetFilter::enabled(std::string_view target, Level level) const {
  const Directive* best = nullptr;

  for (const auto& d : directives_) {
    if (!target_matches(d.target, target)) continue;

    // The longest matching target wins, and of two equal ones the later. With info,app=warn, an
    // INFO message from app::net is dropped, although the directive without a target would admit
    // it.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  // With app=debug alone, a message from another target finds no directive and is dropped.
  if (best == nullptr) return false;
  // Off is the highest level value, so the comparison alone would let a message of level off
  // through.
  return best->level != Level::off && level >= best->level;
}

// Level values grow with severity, so the most verbose level is the smallest one; without
// directives the result is off.
Level TargetFilter::max_level() const {
  Level m = Level::off;
  for (const auto& d : directives_) m = std::min(m, d.level);
  return m;
}

// The parse result is dereferenced unchecked, here and below, so the target constants must stay
// parseable: a blank one, or one with an equals sign, gives nullopt.
TargetFilter default_file_filter() { return *TargetFilter::parse(std::string("info,") + kInferenceTarget + "=warn"); }
TargetFilter default_console_filter() {
  return *TargetFilter::parse(std::string("warn,") + kInferenceTarget + "=warn," + kEventLoopTarget + "=error");
}

// ---------------------------------------------------------------- line layout

std::string format_rfc3339_local(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns_total / 1'000'000'000);
  long frac = static_cast<long>(ns_total % 1'000'000'000);
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder.
  // Borrowing a second fixes the split: -1.5 s comes out as -1 and -500000000, then becomes -2 and
  // 500000000.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  const platform::LocalTime local = platform::local_time(secs);
  const std::tm& tm = local.fields;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Uses three, six or nine digits, the fewest that lose nothing: 250000000 prints as .250 and
  // 250500000 as .250500, while a whole second has no fraction.
  if (frac != 0) {
    if (frac % 1'000'000 == 0) out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0) out += fmt::format(".{:06}", frac / 1'000);
    else out += fmt::format(".{:09}", frac);
  }
  long off = local.utc_offset_seconds;
  // The sign is split off so that the divisions see a positive number: -12600 seconds gives
  // -03:30.
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  return out;
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  // Both tables are indexed by spdlog's level value, from trace at 0 to off at 6, and must keep
  // that order. Critical shares the name and colour of error; names are padded to five characters
  // so that lines align.
  static constexpr const char* kNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "ERROR", "  OFF"};
  static constexpr const char* kColours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[31m", ""};
  auto idx = static_cast<int>(msg.level);
  std::string ts = format_rfc3339_local(msg.time);
  if (colour_) {
    fmt::format_to(std::back_inserter(dest), "\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}\n", ts, kColours[idx],
                   kNames[idx], std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                   std::string_view(msg.payload.data(), msg.payload.size()));
  } else {
    fmt::format_to(std::back_inserter(dest), "{} {} {}: {}\n", ts, kNames[idx],
                   std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                   std::string_view(msg.payload.data(), msg.payload.size()));
  }
}

// ---------------------------------------------------------------- daily file

std::string local_date_text(std::chrono::system_clock::time_point t) {
  const std::tm tm = platform::local_time(std::chrono::system_clock::to_time_t(t)).fields;
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

lib::Result<platform::AppendFile> open_daily_log_file(const fs::path& folder, std::string_view prefix,
                                                      std::string_view date) {
  // The .log ending is what clean_old_log_files looks for, so a change here must be matched there.
  auto file = platform::AppendFile::open(folder / fmt::format("{}.{}.log", prefix, date));
  if (!file) return lib::fail(lib::os_error_text(file.error()));
  return std::move(file).value();
}

// A writer is handed out only once its first file is open, which lets write use file_ without a
// check.
lib::Result<std::unique_ptr<DailyLogWriter>> DailyLogWriter::create(fs::path folder, std::string prefix,
                                                                    DateSource today) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return lib::fail(lib::os_error_text(ec));
  if (!today) today = [] { return local_date_text(); };
  std::unique_ptr<DailyLogWriter> w(new DailyLogWriter(std::move(folder), std::move(prefix), std::move(today)));
  w->current_date_ = w->today_();
  auto file = open_daily_log_file(w->folder_, w->prefix_, w->current_date_);
  if (!file) return lib::fail(file.error());
  w->file_ = std::move(file).value();
  return w;
}

DailyLogWriter::~DailyLogWriter() = default;

lib::Result<std::size_t> DailyLogWriter::write(std::string_view bytes) {
  std::string today = today_();  // before the lock, as each line belongs to its own date
  std::lock_guard lock(mutex_);
  // Any difference counts, not just a later date: a thread that took its date before midnight but
  // got the lock after another had switched goes back to the old file for its line. current_date_
  // moves only after a successful open, so a failure loses this line but keeps the old file, and
  // the next write tries again.
  if (today != current_date_) {
    auto file = open_daily_log_file(folder_, prefix_, today);
    if (!file) return lib::fail(file.error());
    file_ = std::move(file).value();
    current_date_ = today;
  }
  auto written = file_->write(bytes);
  if (!written) return lib::fail(lib::os_error_text(written.error()));
  return *written;
}

// Opens the current date's file by name again, so that writes follow the name after the file was
// renamed or deleted. If that fails, the old file stays in use.
void DailyLogWriter::reopen() {
  std::lock_guard lock(mutex_);
  auto file = open_daily_log_file(folder_, prefix_, current_date_);
  if (!file) return;
  file_ = std::move(file).value();
}

fs::path log_folder_path() {
  auto base = platform::local_data_folder();
  // Without a data folder the logs go below the current directory.
  return (base ? *base : fs::path(".")) / lib::kAppIdentifier / "logs";
}

void clean_old_log_files(const fs::path& folder, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const std::string rotated = std::string(lib::kProductWord) + ".log.";
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // Any name ending in .log qualifies, whatever its prefix, so nothing worth keeping may lie in
    // this folder under that ending.
    bool candidate = (name.size() >= 4 && name.compare(name.size() - 4, 4, ".log") == 0) ||
                     (name.size() > rotated.size() && name.compare(0, rotated.size(), rotated) == 0);
    if (!candidate) continue;
    std::error_code time_ec;
    auto written = fs::last_write_time(it->path(), time_ec);
    if (time_ec) continue;
    auto mtime = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(written));
    // A file time in the future, as after the clock was set back, says nothing about age, so the
    // file stays.
    if (mtime > now) continue;
    // 604800 seconds are seven days, and a file of exactly that age is kept. A failed removal is
    // ignored and the sweep goes on.
    if (now - mtime > std::chrono::seconds(604800)) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

// ---------------------------------------------------------------- pipeline

namespace {
// A sink with its own filter, layout and output. It takes no lock, so log may run on several
// threads at once and the output must do its own locking.
class FilteredSink final : public spdlog::sinks::sink {
 public:
  using Output = std::function<void(std::string_view)>;
  FilteredSink(TargetFilter filter, bool colour, Output out)
      : filter_(std::move(filter)), formatter_(colour), out_(std::move(out)) {}
  bool accepts(std::string_view target, Level lvl) const { return filter_.enabled(target, lvl); }
  void log(const spdlog::details::log_msg& msg) override {
    if (!accepts(std::string_view(msg.logger_name.data(), msg.logger_name.size()), msg.level)) return;
    spdlog::memory_buf_t buf;
    formatter_.format(msg, buf);
    out_(std::string_view(buf.data(), buf.size()));
  }
  void flush() override {}
  // The layout is fixed by LineFormatter, so requests for another pattern or formatter are
  // ignored.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  TargetFilter filter_;
  LineFormatter formatter_;
  Output out_;
};

struct Pipeline {
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  std::shared_ptr<DailyLogWriter> writer;
};
// Built on first use. Until install fills it the list of sinks is empty, so write drops messages
// and enabled returns false.
Pipeline& pipeline() {
  static Pipeline p;
  return p;
}
std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void install(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks) { pipeline().sinks = std::move(sinks); }

bool enabled(std::string_view target, Level level) {
  for (const auto& s : pipeline().sinks) {
    // Only a FilteredSink can weigh the target; another kind of sink is asked for its plain level
    // threshold.
    if (auto* f = dynamic_cast<FilteredSink*>(s.get())) {
      if (f->accepts(target, level)) return true;
    } else if (s->should_log(level)) {
      return true;
    }
  }
  return false;
}

void write(std::string_view target, Level level, std::string_view message) {
  // msg holds views, not copies, so target and message must stay alive until the sinks return.
  spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()), level,
                               spdlog::string_view_t(message.data(), message.size()));
  for (const auto& s : pipeline().sinks) s->log(msg);
}

void reopen_log_file() {
  if (pipeline().writer) pipeline().writer->reopen();
}

lib::Status<std::string> init_logging(LoggingOptions options) {
  fs::path folder = log_folder_path();
  std::error_code ec;
  fs::create_directories(folder, ec);  // a failure shows up when the file is opened
  clean_old_log_files(folder);
  auto writer = DailyLogWriter::create(folder, lib::kProductWord);
  if (!writer) return lib::fail(writer.error());
  std::shared_ptr<DailyLogWriter> shared = std::move(writer).value();

  TargetFilter file_filter = default_file_filter();
  TargetFilter console_filter = default_console_filter();
  if (const char* v = std::getenv(kFilterVariable); v != nullptr) {
    // A valid filter text replaces both defaults at once; one that doesn't parse leaves them in
    // force.
    if (auto f = TargetFilter::parse(v)) {
      file_filter = *f;
      console_filter = *f;
    }
  }
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset; any other value, even 0, turns colour off.
  bool colour = no_colour == nullptr || no_colour[0] == '\0';

  FILE* stream = options.console_on_stderr ? stderr : stdout;
  auto console = std::make_shared<FilteredSink>(console_filter, colour, [stream](std::string_view line) {
    std::lock_guard lock(console_mutex());
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
  });
  // The lambda shares ownership of the writer, which therefore lives as long as the sink does.
  auto file = std::make_shared<FilteredSink>(file_filter, false, [shared](std::string_view line) {
    auto r = shared->write(line);
    // Goes straight to stderr, since logging the failure would lead back to this sink and could
    // fail again without end.
    if (!r) std::fprintf(stderr, "写入日志文件失败: %s\n", r.error().c_str());
  });
  // Kept beside the sinks because reopen_log_file has no way to reach the writer inside the
  // lambda.
  pipeline().writer = shared;
  install({console, file});
  if (options.announce_folder) std::fprintf(stderr, "日志文件位置: %s\n", folder.c_str());
  return lib::Unit{};
}

}  // namespace logging
