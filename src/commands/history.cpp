// The history, settings, data-folder and recording-file commands.
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "commands/groups.h"
#include "commands/history.h"
#include "core/db/database.h"
#include "core/recordings/recordings.h"
#include "lib/base64.h"
#include "lib/logging.h"
#include "lib/text.h"
#include "platform/default_application.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/local_time.h"
#include "state/app_state.h"

namespace commands {
namespace {
namespace fs = std::filesystem;
namespace rec = core::recordings;
const logging::Logger kLog{"commands::history"};

// The page sees a database failure as the error's own text, without a label.
Answer db_error(const lib::ChainedError& e) { return lib::fail(e.message()); }
Answer null_answer() { return Json(nullptr); }

// A path as answer text: bytes that are not UTF-8 become U+FFFD, one for each bad byte, as JSON
// carries only Unicode.
std::string path_text(const fs::path& p) { return lib::utf8_lossy_per_byte(p.native()); }

// Hands an absolute path, as a file URI, to the desktop's default application for its type.
// Nothing is parsed by a shell and the path can never be taken for an option or a URL.
lib::Status<std::string> open_with_default_application(const fs::path& absolute) {
  auto uri = platform::file_uri(absolute);
  if (!uri) return lib::fail(uri.error().empty() ? std::string("无效的路径") : uri.error());
  auto opened = platform::open_uri_with_default_application(*uri);
  if (!opened) return lib::fail(opened.error().empty() ? std::string("无法启动默认应用") : opened.error());
  return lib::Unit{};
}

// No recording, and no wait for the server or the model, lasts a century; anything longer (or
// negative) is a fault of the caller and would only spoil the sums over the history.
constexpr int64_t kCenturyMs = 3'155'760'000'000;  // 100 years of 365.25 days

std::optional<std::string> out_of_range(const char* key, std::optional<int64_t> ms) {
  if (!ms || (*ms >= 0 && *ms <= kCenturyMs)) return std::nullopt;
  return fmt::format("保存失败: {} 超出范围 ({}，应在 0 到 {} 毫秒之间)", key, *ms, kCenturyMs);
}

bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

// Deletes every file directly in `dir` (sub-folders stay); a file that will not go is skipped.
lib::Status<std::string> delete_files_in(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return lib::fail(lib::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    fs::remove(it->path(), entry_ec);
  }
  return lib::Unit{};
}

// A stored recording path, resolved and confined to the recordings folder. The refusal is the
// reason alone; the caller puts its label in front.
lib::Result<fs::path> locate_recording(const std::string& path) {
  auto dir = rec::folder();
  if (!dir) return lib::fail(dir.error());
  return rec::resolve_recording(*dir, path);
}
}  // namespace

// ---------------------------------------------------------------- settings

Answer get_setting(state::AppState& state, const std::string& key) {
  auto value = state.db.get_setting(key);
  if (!value) return db_error(value.error());
  return *value ? Json(**value) : Json(nullptr);
}

Answer set_setting(state::AppState& state, const std::string& key, const std::string& value) {
  if (auto r = state.db.set_setting(key, value); !r) return db_error(r.error());
  return null_answer();
}

// ---------------------------------------------------------------- history

Answer save_transcription(state::AppState& state, const std::string& original_text,
                          const std::optional<std::string>& optimized_text,
                          const std::optional<std::string>& translated_text,
                          const std::optional<std::string>& audio_path, std::optional<int64_t> duration_ms,
                          std::optional<int64_t> stt_latency_ms, std::optional<int64_t> ai_latency_ms) {
  for (auto [key, ms] : {std::pair{"durationMs", duration_ms}, std::pair{"sttLatencyMs", stt_latency_ms},
                         std::pair{"aiLatencyMs", ai_latency_ms}}) {
    if (auto refused = out_of_range(key, ms)) return lib::fail(std::move(*refused));
  }
  core::db::NewTranscription row{original_text, optimized_text, translated_text, audio_path, duration_ms,
                                 std::nullopt,  "cloud",        stt_latency_ms,  ai_latency_ms};
  auto id = state.db.save_transcription(row);
  if (!id) return db_error(id.error());
  return Json(*id);
}

Answer list_transcriptions(state::AppState& state, std::optional<int32_t> limit, std::optional<int32_t> offset) {
  auto rows = state.db.list_transcriptions(limit.value_or(200), offset.value_or(0));
  if (!rows) return db_error(rows.error());
  return core::db::to_json(*rows);
}

Answer delete_transcription(state::AppState& state, int64_t id) {
  if (auto r = state.db.delete_transcription(id); !r) return db_error(r.error());
  return null_answer();
}

Answer delete_transcriptions_before_days(state::AppState& state, int32_t days) {
  auto deleted = state.db.delete_before_days(days);
  if (!deleted) return db_error(deleted.error());
  if (*deleted > 0) kLog.info("[自动清理] 已删除 {} 天前的 {} 条记录", days, *deleted);
  return Json(*deleted);
}

Answer count_transcriptions(state::AppState& state, int64_t since_timestamp) {
  auto counted = state.db.count_transcriptions(since_timestamp);
  if (!counted) return db_error(counted.error());
  return Json::array({counted->first, counted->second});
}

Answer search_transcriptions(state::AppState& state, const std::string& query, int64_t since_timestamp) {
  auto rows = state.db.search_transcriptions(query, since_timestamp);
  if (!rows) return db_error(rows.error());
  return core::db::to_json(*rows);
}

Answer clear_transcriptions(state::AppState& state) {
  if (auto r = state.db.clear_transcriptions(); !r) return db_error(r.error());
  return null_answer();
}

Answer update_transcription_optimized_text(state::AppState& state, int64_t id,
                                           const std::optional<std::string>& optimized_text) {
  if (auto r = state.db.update_optimized_text(id, optimized_text); !r) return db_error(r.error());
  return null_answer();
}

Answer get_token_stats(state::AppState& state, int32_t days) {
  auto stats = state.db.token_stats(days);
  if (!stats) return db_error(stats.error());
  return core::db::to_json(*stats);
}

// ---------------------------------------------------------------- data folders

Answer get_db_size(state::AppState& state) {
  auto size = platform::file_size(state.db.path());
  if (!size) return lib::fail(lib::os_error_text(size.error()));
  return Json(*size);
}

Answer get_db_path(state::AppState& state) { return Json(path_text(state.db.path())); }

Answer get_log_dir() {
  if (!platform::local_data_folder()) return lib::fail("无法获取本地数据目录");
  return Json(path_text(logging::log_folder_path()));
}

Answer get_audio_dir() {
  auto dir = rec::ensure_folder();
  if (!dir) return lib::fail(dir.error());
  return Json(path_text(*dir));
}

Answer open_folder(const std::string& path) {
  // Only an existing folder, handed over by its absolute path: nothing the page sends can reach
  // the file manager as an option or a URL.
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (path.empty() || ec) return lib::fail("文件夹不存在: " + path);
  if (!fs::is_directory(status)) return lib::fail("不是文件夹: " + path);
  fs::path absolute = fs::canonical(path, ec);
  if (ec) return lib::fail(lib::os_error_text(ec));
  if (auto r = open_with_default_application(absolute); !r) return lib::fail(r.error());
  return null_answer();
}

Answer clear_logs() {
  if (!platform::local_data_folder()) return lib::fail("无法获取本地数据目录");
  fs::path dir = logging::log_folder_path();
  std::error_code ec;
  if (!fs::exists(dir, ec)) return null_answer();
  if (auto r = delete_files_in(dir); !r) return lib::fail(r.error());
  // Today's file was among those deleted; the writer would go on writing into the unlinked file.
  logging::reopen_log_file();
  kLog.info("[数据管理] 日志文件已清除");
  return null_answer();
}

// ---------------------------------------------------------------- recordings

Answer clear_audio_files(state::AppState& state) {
  auto dir = rec::folder();
  if (!dir) return lib::fail(dir.error());
  std::error_code ec;
  if (fs::exists(*dir, ec)) {
    if (auto r = delete_files_in(*dir); !r) return lib::fail(r.error());
    kLog.info("[数据管理] 录音文件已清除");
  }
  (void)state.db.clear_all_audio_paths();  // the files are gone either way
  return null_answer();
}

Answer clear_transcription_audio_path(state::AppState& state, const std::string& path) {
  auto changed = state.db.clear_audio_path(path);
  if (!changed) return db_error(changed.error());
  return Json(*changed);
}

Answer clear_all_transcription_audio_paths(state::AppState& state) {
  auto changed = state.db.clear_all_audio_paths();
  if (!changed) return db_error(changed.error());
  return Json(*changed);
}

Answer save_audio_file(const std::string& pcm_base64, const std::string& session_id) {
  auto dir = rec::ensure_folder();
  if (!dir) return lib::fail(dir.error());
  auto pcm = lib::base64_decode(pcm_base64);
  if (!pcm) return lib::fail("Base64 解码失败: " + pcm.error());
  const std::tm local = platform::local_time(std::time(nullptr)).fields;
  auto written = rec::write_new_wav(*dir, rec::file_stem(local, session_id), *pcm);
  if (!written) return lib::fail("保存文件失败: " + written.error());
  kLog.info("[录音] 已保存: {}", written->native());
  return Json(path_text(*written));
}

Answer read_audio_file(const std::string& path) {
  // The page looks for "不存在" to forget a recording that has gone.
  if (!exists(path)) return lib::fail("音频文件不存在: " + path);
  auto file = locate_recording(path);
  if (!file) return lib::fail("读取文件失败: " + file.error());
  auto bytes = rec::read_whole_file(*file);
  if (!bytes) return lib::fail("读取文件失败: " + bytes.error());
  return Json(lib::base64_encode(*bytes));
}

Answer open_audio_file(const std::string& path) {
  if (!exists(path)) return lib::fail("音频文件不存在: " + path);
  auto file = locate_recording(path);
  if (!file) return lib::fail("无法打开音频文件: " + file.error());
  if (auto r = open_with_default_application(*file); !r) return lib::fail("无法打开音频文件: " + r.error());
  kLog.info("[录音] 打开播放: {}", path);
  return null_answer();
}

// ---------------------------------------------------------------- the table

CommandTable history_commands() {
  return {
      sync("get_setting", get_setting, app_state, text("key")),
      sync("set_setting", set_setting, app_state, text("key"), text("value")),
      sync("save_transcription", save_transcription, app_state, text("originalText"), opt_text("optimizedText"),
           opt_text("translatedText"), opt_text("audioPath"), opt_i64("durationMs"), opt_i64("sttLatencyMs"),
           opt_i64("aiLatencyMs")),
      sync("list_transcriptions", list_transcriptions, app_state, opt_i32("limit"), opt_i32("offset")),
      sync("delete_transcription", delete_transcription, app_state, i64("id")),
      sync("delete_transcriptions_before_days", delete_transcriptions_before_days, app_state, i32("days")),
      sync("count_transcriptions", count_transcriptions, app_state, i64("sinceTimestamp")),
      sync("search_transcriptions", search_transcriptions, app_state, text("query"), i64("sinceTimestamp")),
      sync("clear_transcriptions", clear_transcriptions, app_state),
      sync("update_transcription_optimized_text", update_transcription_optimized_text, app_state, i64("id"),
           opt_text("optimizedText")),
      sync("get_token_stats", get_token_stats, app_state, i32("days")),
      sync("get_db_size", get_db_size, app_state),
      sync("get_db_path", get_db_path, app_state),
      sync("get_log_dir", get_log_dir),
      sync("get_audio_dir", get_audio_dir),
      sync("open_folder", open_folder, text("path")),
      sync("clear_logs", clear_logs),
      sync("clear_audio_files", clear_audio_files, app_state),
      sync("clear_transcription_audio_path", clear_transcription_audio_path, app_state, text("path")),
      sync("clear_all_transcription_audio_paths", clear_all_transcription_audio_paths, app_state),
      sync("save_audio_file", save_audio_file, text("pcmBase64"), text("sessionId")),
      sync("open_audio_file", open_audio_file, text("path")),
      blocking("read_audio_file", read_audio_file, text("path")),
  };
}

}  // namespace commands
