// The history store on a history of 100,000 rows: save, list a page of 200, search and count.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/db/database.h"

namespace {
namespace fs = std::filesystem;
using core::db::Database;
using core::db::sqlite::Connection;

// Times saving, listing, searching and counting against one real database of generated rows in a
// temporary folder. The benchmarks share a single lazily built History, so the fill happens once,
// on the first call to history(), and before the timed loop of the benchmark that made it. BM_Save
// works on the same database the reading benchmarks use. Row times follow from the row index,
// which lets the search and count cut-offs be computed from kRows.
constexpr int kRows = 100000;

const char* const kPhrases[] = {
    "今天下午三点开会讨论第二季度的产品路线图", "请把这份报告发给市场部的同事", "我们需要在周五之前完成测试",
    "The quarterly numbers look better than expected", "明天早上记得提醒我给客户回电话",
    "会议纪要已经整理好了，稍后发到群里", "Please schedule a follow-up meeting next week",
    "这个功能的用户反馈非常积极", "下周一开始新的迭代周期", "把语音识别的延迟再降低一些",
};

// A scratch folder with the database, filled once in one transaction.
struct History {
  fs::path dir;
  std::unique_ptr<Database> db;

  History() {
    // mkdtemp writes the unique suffix over the X's in place, so it needs a writable buffer rather
    // than a literal.
    std::string tmpl = (fs::temp_directory_path() / "sorvanel-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    auto opened = Database::open_at(dir / "transcriptions.db");
    if (!opened) throw std::runtime_error(opened.error().full_description());
    db = std::make_unique<Database>(std::move(opened).value());
    auto filled = db->run_locked([](Connection& c) -> core::db::sqlite::Status {
      // Without an open transaction SQLite would commit each insert on its own, making the fill
      // far slower.
      if (auto r = c.execute("BEGIN"); !r) return r;
      auto s = c.prepare(
          "INSERT INTO transcriptions (original_text, optimized_text, translated_text, duration_ms, stt_provider, "
          "stt_latency_ms, created_at) VALUES (?1, ?2, ?3, ?4, 'cloud', ?5, datetime(?6, 'unixepoch'))");
      if (!s) return lib::fail(s.error());
      // The fixed seed gives the same rows on each run. A row takes three draws (phrase, duration,
      // latency), so adding or reordering draws changes the data.
      std::mt19937 rng(7);
      const int64_t start = 1704067200;  // 2024-01-01, one row every ~5 minutes from there
      for (int i = 0; i < kRows; ++i) {
        std::string text = fmt::format("{}，编号 {}", kPhrases[rng() % std::size(kPhrases)], i);
        std::optional<std::string> optimized;
        // Even rows get an optimized text and every tenth a translation: 50,000 and 10,000 of the
        // 100,000.
        if (i % 2 == 0) optimized = text + "。";
        std::optional<std::string> translated;
        if (i % 10 == 0) translated = fmt::format("Translated sentence number {}", i);
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        s->reset();
        core::db::sqlite::Status b = s->bind(1, std::string_view(text));
        // Each bind runs only if the previous one succeeded, so b keeps the first error.
        if (b) b = s->bind(2, optimized);
        if (b) b = s->bind(3, translated);
        if (b) b = s->bind(4, std::optional<int64_t>(1000 + static_cast<int64_t>(rng() % 20000)));
        if (b) b = s->bind(5, std::optional<int64_t>(200 + static_cast<int64_t>(rng() % 800)));
        if (b) b = s->bind(6, start + int64_t{i} * 300);
        if (!b) return b;
        if (auto r = s->run(); !r) return lib::fail(r.error());
      }
      return c.execute("COMMIT");
    });
    if (!filled) throw std::runtime_error(filled.error().message());
  }
  ~History() {
    // The database must be closed before its folder is deleted.
    db.reset();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir, ec);
  }
};

History& history() {
  static History h;
  return h;
}

void BM_Save(benchmark::State& state) {
  auto& db = *history().db;
  core::db::NewTranscription row{"会议纪要已经整理好了", "会议纪要已经整理好了。", std::nullopt, std::nullopt, 3200,
                                 std::nullopt,          "cloud",                  410,          std::nullopt};
  for (auto _ : state) {
    auto id = db.save_transcription(row);
    if (!id) state.SkipWithError(id.error().message().c_str());
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMicrosecond);

void BM_List200(benchmark::State& state) {
  auto& db = *history().db;
  const int32_t offset = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    auto rows = db.list_transcriptions(200, offset);
    if (!rows || rows->size() != 200) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(rows);
  }
}
// Offset 50000 starts half way through the generated rows, showing what a deep page costs beside
// the first.
BENCHMARK(BM_List200)->Arg(0)->Arg(50000)->Unit(benchmark::kMicrosecond);

// The list as the page receives it: rows, then the JSON text.
void BM_List200AsJson(benchmark::State& state) {
  auto& db = *history().db;
  for (auto _ : state) {
    auto rows = db.list_transcriptions(200, 0);
    std::string text = core::db::to_json(*rows).dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_List200AsJson)->Unit(benchmark::kMicrosecond);

void BM_Search(benchmark::State& state) {
  auto& db = *history().db;
  // 0: the whole history; otherwise the last 30 days of it.
  const int64_t since = state.range(0) == 0 ? 0 : 1704067200 + int64_t{kRows} * 300 - 30 * 86400;
  for (auto _ : state) {
    // This text occurs in one of the ten phrases, so in roughly a tenth of the generated rows.
    auto rows = db.search_transcriptions("路线图", since);
    if (!rows) state.SkipWithError(rows.error().message().c_str());
    state.counters["matches"] = static_cast<double>(rows->size());
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_Search)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_SearchNoMatch(benchmark::State& state) {
  auto& db = *history().db;
  for (auto _ : state) {
    auto rows = db.search_transcriptions("nowhere-to-be-found", 0);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);

void BM_Count(benchmark::State& state) {
  auto& db = *history().db;
  // Same cut-off as in BM_Search; change both together to keep the windows comparable.
  const int64_t since = state.range(0) == 0 ? 0 : 1704067200 + int64_t{kRows} * 300 - 30 * 86400;
  for (auto _ : state) {
    auto counted = db.count_transcriptions(since);
    if (!counted) state.SkipWithError(counted.error().message().c_str());
    benchmark::DoNotOptimize(counted);
  }
}
BENCHMARK(BM_Count)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
