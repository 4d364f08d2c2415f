// Speed of the speech path, single-threaded: one Silero window, Ogg/Opus encoding of speech
// as a multiple of real time.
//   build/bench/bench_vad [--benchmark_repetitions=5]
// Targets: a 512-sample window under 150 µs; encoding at least 50x real time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/opus/ogg_opus_encoder.h"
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

}  // namespace

BENCHMARK_MAIN();
