// Latency of a dictation's streaming commands, the way the page drives them (base64 PCM in,
// JSON out, the page's record), with the old way of working beside the current one in the
// same run:
//   one-shot       each segment encoded whole when it closes; every session reads the model
//                  file and builds its own inference session
//   as it arrives  each open run encoded while it is spoken; one model for the process
// Between two pushes the page leaves 200 ms, in which the current way encodes what the last push
// handed over; the benchmark waits for that (untimed) instead of sleeping the 200 ms.
//   build/release/bench/bench_vad_stream [rounds]
// Targets: a 200 ms push p99 < 5 ms and max < 10 ms on 60 s of speech with pauses; the flush
// after a 10 s run without a pause < 10 ms; vad_stream_start after the first < 1 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/fixtures/serve_process.h"
#include "audio/opus/ogg_opus_encoder.h"
#include "commands/vad.h"
#include "commands/vad_stream.h"
#include "lib/base64.h"
#include "lib/uuid.h"
#include "vad_silero/segmentation.h"
#include "vad_silero/silero_vad.h"

namespace fs = std::filesystem;
using commands::Json;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kModel = fs::path(SORVANEL_SOURCE_DIR) / "resources" / "models" / "silero_vad.onnx";
const Json kPageRecord = Json::parse(
    R"({"min_silence_ms":1000,"pad_ms":250,"max_segment_ms":15000,"min_speech_ms":250,"enable_opus":true,)"
    R"("use_silero":true,"silero_threshold":0.5})");

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::vector<int16_t> speech(const std::string& pieces) {
  fs::path out = fs::temp_directory_path() / ("sorvanel-bench-" + lib::new_uuid_v4() + ".raw");
  std::string cmd =
      std::string(SORVANEL_SOURCE_DIR) + "/tests/fixtures/vad/make_speech.sh " + out.string() + " " + pieces;
  if (std::system(cmd.c_str()) != 0) die("cannot make speech: " + cmd);
  std::ifstream in(out, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(out);
  return vad_silero::pcm_from_le_bytes(bytes);
}

// The page's 200 ms pushes.
std::vector<std::string> chunks_of(const std::vector<int16_t>& pcm) {
  std::vector<std::string> chunks;
  for (std::size_t off = 0; off < pcm.size(); off += 3200) {
    auto end = std::min(pcm.size(), off + 3200);
    chunks.push_back(lib::base64_encode(vad_silero::pcm_to_le_bytes(std::span(pcm.data() + off, end - off))));
  }
  return chunks;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Stats {
  double median, p99, max;
};
Stats stats(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]; };
  return {at(0.5), at(0.99), v.back()};
}

// ---- the two ways of opening a session

using Opener = std::function<std::string()>;

// As before: the model file read and an inference session built for every session, and each
// segment encoded whole when it closes.
std::string open_one_shot() {
  auto model = vad_silero::load_silero_model(kModel);
  if (!model.ok()) die(model.error());
  auto config = commands::vad::read_vad_stream_config(kPageRecord);
  auto detector = std::make_unique<vad_silero::SileroVad>(std::move(*model), config->threshold());
  std::string id = lib::new_uuid_v4();
  auto stored = commands::vad::vad_stream_sessions().insert(
      id, commands::vad::StreamSession(*config, std::move(detector), &audio::opus::encode_pcm_to_ogg_opus));
  if (!stored.ok()) die(stored.error());
  return id;
}

std::string open_as_it_arrives() {
  commands::Args args("vad_stream_start", Json::object());
  auto a = commands::vad_stream_start(args, &kPageRecord);
  if (!a.ok()) die(a.error());
  return (*a)["session_id"].get<std::string>();
}

struct Way {
  const char* name;
  Opener open;
};

// ---- measurements

// What the 200 ms between two of the page's pushes give the session's encoding thread.
void between_pushes(const std::string& id) {
  (void)commands::vad::vad_stream_sessions().with(id, [](commands::vad::StreamSession& s) {
    s.wait_until_encoded();
    return 0;
  });
}

struct PushRun {
  std::vector<double> push_ms;
  std::vector<std::string> segments;  // JSON of every segment, flush included
};

PushRun push_all(const Way& way, const std::vector<std::string>& chunks) {
  PushRun run;
  std::string id = way.open();
  for (const auto& c : chunks) {
    auto t = Clock::now();
    auto a = commands::vad_stream_push(id, c);
    run.push_ms.push_back(ms_since(t));
    if (!a.ok()) die(a.error());
    between_pushes(id);
    for (const auto& s : (*a)["closed_segments"]) run.segments.push_back(s.dump());
  }
  auto f = commands::vad_stream_flush(id, std::nullopt);
  if (!f.ok()) die(f.error());
  for (const auto& s : (*f)["remaining_segments"]) run.segments.push_back(s.dump());
  return run;
}

void pushes(const std::vector<Way>& ways, int rounds) {
  // Phrases between pauses of 0.4 to 2 s, as someone dictating: about a minute.
  const char* phrases[] = {"The quick brown fox jumps over the lazy dog.",
                           "Voice input turns speech into text wherever the cursor is.",
                           "Segments are encoded as Opus before they are sent.",
                           "Please send the report to the whole team by Friday afternoon.",
                           "The meeting moved to the large room on the third floor.",
                           "Remember to buy milk, bread, eggs and a few apples on the way home.",
                           "This sentence is a little longer than the others, so that one run lasts a while before "
                           "the speaker takes a breath."};
  const char* pauses[] = {"1.5", "0.4", "2", "0.8", "1.2", "0.5", "1.8"};
  std::string pieces = "0.5";
  for (int k = 0; k < 11; ++k) pieces += std::string(" '") + phrases[k % 7] + "' " + pauses[(k * 3) % 7];
  const auto pcm = speech(pieces);
  const auto chunks = chunks_of(pcm);

  std::printf("Pushes: %.1f s of speech with pauses, %zu pushes of 200 ms, %d rounds per way\n",
              static_cast<double>(pcm.size()) / 16000.0, chunks.size(), rounds);
  std::printf("  %-15s %9s %9s %9s %9s\n", "", "median", "p99", "max", "segments");
  std::vector<std::string> reference;
  for (const auto& way : ways) {
    std::vector<double> all;
    std::size_t segments = 0;
    bool same = true;
    for (int r = 0; r < rounds; ++r) {
      auto run = push_all(way, chunks);
      all.insert(all.end(), run.push_ms.begin(), run.push_ms.end());
      segments = run.segments.size();
      if (reference.empty()) reference = run.segments;
      same = same && run.segments == reference;
    }
    auto s = stats(all);
    std::printf("  %-15s %7.2fms %7.2fms %7.2fms %9zu%s\n", way.name, s.median, s.p99, s.max, segments,
                same ? "" : "  SEGMENTS DIFFER");
  }
  std::printf("  target (as it arrives): p99 < 5 ms, max < 10 ms; segments byte for byte the same both ways\n\n");
}

void flushes(const std::vector<Way>& ways, int times) {
  const auto pcm = speech(
      "0.5 'Dictating a long thought without stopping, the speaker goes on and on about the weather, the "
      "traffic on the way to work and the plans for the weekend ahead, and still keeps talking'");
  const auto chunks = chunks_of(pcm);
  const uint64_t length_ms = pcm.size() / 16;
  std::printf("Flush after one run without a pause: %.1f s of speech pushed in 200 ms, %d times per way\n",
              static_cast<double>(pcm.size()) / 16000.0, times);
  std::printf("  %-15s %-26s %9s %9s %9s\n", "", "", "median", "max", "run");
  for (const auto& way : ways) {
    for (std::optional<uint64_t> max_end : {std::optional<uint64_t>(), std::optional<uint64_t>(length_ms - 650)}) {
      std::vector<double> ms;
      double run_s = 0;
      for (int k = 0; k < times; ++k) {
        std::string id = way.open();
        bool pending = false;
        for (const auto& c : chunks) {
          auto a = commands::vad_stream_push(id, c);
          if (!a.ok()) die(a.error());
          between_pushes(id);
          if (!(*a)["closed_segments"].empty()) die("the run closed before the flush");
          pending = (*a)["has_pending_speech"].get<bool>();
        }
        if (!pending) die("no open run at the flush");
        auto t = Clock::now();
        auto f = commands::vad_stream_flush(id, max_end);
        ms.push_back(ms_since(t));
        if (!f.ok() || (*f)["remaining_segments"].size() != 1) die("the flush gave no segment");
        run_s = static_cast<double>((*f)["total_speech_duration_ms"].get<uint64_t>()) / 1000.0;
      }
      auto s = stats(ms);
      std::printf("  %-15s %-26s %7.2fms %7.2fms %7.1fs\n", way.name,
                  max_end ? "maxEndMs 650 ms before end" : "to the end", s.median, s.max, run_s);
    }
  }
  std::printf("  target (as it arrives): < 10 ms\n\n");
}

void starts(const std::vector<Way>& ways, int times) {
  std::printf("vad_stream_start after the first, %d times per way\n", times);
  std::printf("  %-15s %9s %9s\n", "", "median", "max");
  for (const auto& way : ways) {
    (void)commands::vad_stream_cancel(way.open());  // the first
    std::vector<double> ms;
    for (int k = 0; k < times; ++k) {
      auto t = Clock::now();
      std::string id = way.open();
      ms.push_back(ms_since(t));
      (void)commands::vad_stream_cancel(id);
    }
    auto s = stats(ms);
    std::printf("  %-15s %7.2fms %7.2fms\n", way.name, s.median, s.max);
  }
  std::printf("  target (as it arrives): < 1 ms\n\n");
}

// CPU time of every thread of a process so far, in nanoseconds.
double cpu_ns(pid_t pid) {
  double total = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

// Pushes through `sorvanel-cli serve` every 200 ms in real time, a request line in and an answer
// line out each, as a program driving the core sees them.
void serve_pushes() {
  const fs::path cli = fs::path(SORVANEL_BINARY_DIR) / "sorvanel-cli";
  if (!fs::exists(cli)) {
    std::printf("Pushes through sorvanel-cli serve: skipped, %s is not built\n", cli.c_str());
    return;
  }
  const auto chunks = chunks_of(speech("0.5 'The quick brown fox jumps over the lazy dog.' 1.5 "
                                       "'Voice input turns speech into text wherever the cursor is.' 1.2"));
  const fs::path home = fs::temp_directory_path() / ("sorvanel-bench-" + lib::new_uuid_v4());
  fs::create_directories(home);
  std::optional<serve_fixture::ServeProcess> serve(std::in_place, cli, home, kModel.c_str());
  auto start = serve->request("start", "vad_stream_start", {{"config", kPageRecord}});
  if (!start.contains("ok")) die(start.dump());
  const std::string id = start["ok"]["session_id"];
  std::vector<double> ms;
  const double cpu_before = cpu_ns(serve->pid());
  auto next = Clock::now();
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    std::this_thread::sleep_until(next);  // every 200 ms, as the page pushes
    next += std::chrono::milliseconds(200);
    auto t = Clock::now();
    auto a = serve->request(k, "vad_stream_push", {{"sessionId", id}, {"audioBase64", chunks[k]}});
    ms.push_back(ms_since(t));
    if (!a.contains("ok")) die(a.dump());
  }
  const double cpu_ms = (cpu_ns(serve->pid()) - cpu_before) / 1e6 / static_cast<double>(chunks.size());
  serve.reset();
  fs::remove_all(home);
  auto s = stats(ms);
  std::printf("Pushes through sorvanel-cli serve every 200 ms (as it arrives), %zu round trips: median %.2f ms, "
              "p99 %.2f ms, max %.2f ms; CPU of the serving process %.2f ms per push\n",
              ms.size(), s.median, s.p99, s.max, cpu_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  ::setenv("SILERO_MODEL_PATH", kModel.c_str(), 1);
  const std::vector<Way> ways = {{"one-shot", open_one_shot}, {"as it arrives", open_as_it_arrives}};
  starts(ways, 20);
  pushes(ways, rounds);
  flushes(ways, 10);
  serve_pushes();
  return 0;
}
