#pragma once
// The store's schema and every SQL statement it runs. Each function runs one statement on a
// connection that the caller (a locked method of Database) holds.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/sqlite.h"

namespace core::db {

// One history row as the page receives it: fourteen fields, written in this order.
struct TranscriptionRecord {
  int64_t id = 0;
  std::string original_text;
  std::optional<std::string> optimized_text;
  std::optional<std::string> translated_text;
  std::optional<std::string> audio_path;
  std::optional<int64_t> duration_ms;
  std::optional<std::string> model_id;
  std::optional<std::string> stt_provider;
  std::optional<int64_t> stt_latency_ms;
  std::optional<int64_t> ai_tokens;
  std::optional<int64_t> ai_input_tokens;
  std::optional<int64_t> ai_output_tokens;
  std::optional<int64_t> ai_latency_ms;
  std::string created_at;  // UTC, "YYYY-MM-DD HH:MM:SS", as SQLite wrote it
};
nlohmann::ordered_json to_json(const TranscriptionRecord& record);
nlohmann::ordered_json to_json(const std::vector<TranscriptionRecord>& records);

// The values of one insert, in the order of the statement's parameters.
struct NewTranscription {
  std::string original_text;
  std::optional<std::string> optimized_text;
  std::optional<std::string> translated_text;
  std::optional<std::string> audio_path;
  std::optional<int64_t> duration_ms;
  std::optional<std::string> model_id;
  std::optional<std::string> stt_provider;
  std::optional<int64_t> stt_latency_ms;
  std::optional<int64_t> ai_latency_ms;
};

struct TokenStats {
  int64_t total_input_tokens = 0;
  int64_t total_output_tokens = 0;
  int64_t total_tokens = 0;
  double total_cost = 0.0;
  int64_t count = 0;
};
nlohmann::ordered_json to_json(const TokenStats& stats);

namespace schema {

using sqlite::Connection;
using sqlite::Result;
using sqlite::Status;

// The three tables, the column migrations of older files and the two indexes.
Status db_init_schema(Connection& conn);

Result<std::optional<std::string>> db_get_setting(Connection& conn, const std::string& key);
Status db_set_setting(Connection& conn, const std::string& key, const std::string& value);
Result<TokenStats> db_token_stats(Connection& conn, int32_t days);

Result<int64_t> db_insert_transcription(Connection& conn, const NewTranscription& row);
Result<std::vector<TranscriptionRecord>> db_list_transcriptions(Connection& conn, int32_t limit, int32_t offset);
Result<std::vector<TranscriptionRecord>> db_search_transcriptions(Connection& conn, const std::string& query,
                                                                   int64_t since);
// (number of rows, sum of duration_ms)
Result<std::pair<int64_t, int64_t>> db_count_transcriptions(Connection& conn, int64_t since);
Status db_delete_transcription(Connection& conn, int64_t id);
Status db_clear_transcriptions(Connection& conn);
Result<int64_t> db_clear_all_audio_paths(Connection& conn);
Result<int64_t> db_clear_audio_path(Connection& conn, const std::string& path);
Result<int64_t> db_delete_before_days(Connection& conn, int32_t days);
Status db_update_optimized_text(Connection& conn, int64_t id, const std::optional<std::string>& text);

}  // namespace schema
}  // namespace core::db
