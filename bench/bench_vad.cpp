// Speed of the speech path, single-threaded: one Silero window, Ogg/Opus encoding of speech
// as a multiple of real time, and one streaming push of 200 ms through the command.
//   build/release/bench/bench_vad [--benchmark_filter=...]
// Targets: a 512-sample window under 150 µs; encoding at least 50x real time; a push under 2 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <algorithm>
#include <chrono>

#include "audio/opus/ogg_opus_encoder.h"
#include "commands/vad.h"
#include "lib/base64.h"
#include "vad_silero/segmentation.h"
#include "vad_silero/silero_vad.h"

namespace fs = std::filesystem;

namespace {

const fs::path kModel = fs::path(SORVANEL_SOURCE_DIR) / "resources" / "models" / "silero_vad.onnx";

// About 10 s of espeak-ng speech with pauses, made once per run.
const std::vector<int16_t>& speech() {
  static const std::vector<int16_t> pcm = [] {
    fs::path out = fs::temp_directory_path() / "sorvanel-bench-speech.raw";
    std::string cmd = std::string(SORVANEL_SOURCE_DIR) + "/tests/fixtures/vad/make_speech.sh " + out.string() +
                      " 0.5 'The quick brown fox jumps over the lazy dog.' 1"
                      " 'Voice input turns speech into text wherever the cursor is.' 0.5"
                      " 'Segments are encoded as Opus before they are sent.' 0.5";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "cannot make speech: %s\n", cmd.c_str());
      std::exit(1);
    }
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(out);
    return vad_silero::pcm_from_le_bytes(bytes);
  }();
  return pcm;
}

void BM_SileroWindow(benchmark::State& state) {
  auto vad = vad_silero::silero_vad_new(kModel, 0.5f);
  if (!vad.ok()) {
    state.SkipWithError(vad.error().c_str());
    return;
  }
  const auto& pcm = speech();
  std::size_t windows = pcm.size() / vad_silero::kWindowSamples, k = 0;
  for (auto _ : state) {
    auto p = (*vad)->process_chunk(std::span(pcm).subspan(k * vad_silero::kWindowSamples, vad_silero::kWindowSamples));
    benchmark::DoNotOptimize(p);
    k = (k + 1) % windows;
  }
}
BENCHMARK(BM_SileroWindow)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// One segment's encoding of the given length; x_realtime = seconds of audio per second.
void BM_OpusEncode(benchmark::State& state) {
  const auto& pcm = speech();
  auto n = std::min<std::size_t>(pcm.size(), static_cast<std::size_t>(state.range(0)) * 16);
  std::span<const int16_t> slice(pcm.data(), n);
  for (auto _ : state) {
    auto r = audio::opus::encode_pcm_to_ogg_opus(slice, audio::opus::kSpeechEncodeConfig);
    benchmark::DoNotOptimize(r);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(n) / 16000.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpusEncode)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// vad_stream_push with 200 ms of speech per call, as the page sends it (base64 PCM in, JSON
// with any closed segment's Ogg/Opus out), over a session opened with the page's record. The
// counters give the median and the 99th percentile over every push, and the same for the pushes
// that closed a segment (those encode it).
void BM_StreamPush(benchmark::State& state) {
  ::setenv("SILERO_MODEL_PATH", kModel.c_str(), 1);
  const auto& pcm = speech();
  std::vector<std::string> chunks;
  for (std::size_t off = 0; off < pcm.size(); off += 3200) {
    auto end = std::min(pcm.size(), off + 3200);
    chunks.push_back(lib::base64_encode(vad_silero::pcm_to_le_bytes(std::span(pcm.data() + off, end - off))));
  }
  const commands::Json page = commands::Json::parse(
      R"({"min_silence_ms":1000,"pad_ms":250,"max_segment_ms":15000,"min_speech_ms":250,"enable_opus":true,)"
      R"("use_silero":true,"silero_threshold":0.5})");
  commands::Args no_args("vad_stream_start", commands::Json::object());
  auto open = [&] {
    auto a = commands::vad_stream_start(no_args, &page);
    if (!a.ok()) {
      std::fprintf(stderr, "%s\n", a.error().c_str());
      std::exit(1);
    }
    return (*a)["session_id"].get<std::string>();
  };
  std::string id = open();
  std::size_t k = 0;
  std::vector<double> all, closing;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto a = commands::vad_stream_push(id, chunks[k]);
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    all.push_back(us);
    if (a.ok() && !(*a)["closed_segments"].empty()) closing.push_back(us);
    if (++k == chunks.size()) {
      state.PauseTiming();
      (void)commands::vad_stream_cancel(id);
      id = open();
      k = 0;
      state.ResumeTiming();
    }
  }
  (void)commands::vad_stream_cancel(id);
  auto pct = [](std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
  };
  state.counters["median_us"] = pct(all, 0.5);
  state.counters["p99_us"] = pct(all, 0.99);
  state.counters["closing_median_us"] = pct(closing, 0.5);
  state.counters["closing_share"] = static_cast<double>(closing.size()) / static_cast<double>(all.size());
}
BENCHMARK(BM_StreamPush)->Unit(benchmark::kMicrosecond)->Iterations(650);

}  // namespace

BENCHMARK_MAIN();
