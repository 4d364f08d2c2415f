// The Silero runner (context, state, scaling, model search, the real model over the inference
// library) and the one-shot segmentation over a scripted detector and over the real model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "fixtures/vad/scripted_detector.h"
#include "fixtures/vad/speech.h"
#include "log_capture.h"
#include "test_support.h"
#include "vad_silero/onnxruntime_api.h"
#include "vad_silero/segmentation.h"
#include "vad_silero/silero_vad.h"

namespace fs = std::filesystem;
using namespace vad_silero;
using testing_support::ScopedCwd;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using vad_fixtures::is_loud_block;
using vad_fixtures::kModel;
using vad_fixtures::make_speech;

namespace {

// Records what the runner hands the model; answers a fixed probability and a state that
// counts the calls.
struct RecordingModel : SileroModel {
  std::vector<std::vector<float>> inputs;
  std::vector<std::vector<float>> states;
  bool fail = false;
  lib::Result<ModelOutput> run(std::span<const float> input, std::span<const float> state,
                               std::span<const int64_t> shape) override {
    EXPECT_THAT(std::vector<int64_t>(shape.begin(), shape.end()), testing::ElementsAre(2, 1, 128));
    if (fail) return lib::fail(std::string("model says no"));
    inputs.emplace_back(input.begin(), input.end());
    states.emplace_back(state.begin(), state.end());
    return ModelOutput{0.25f, std::vector<float>(256, static_cast<float>(inputs.size())), {2, 1, 128}};
  }
};

std::vector<int16_t> ramp(std::size_t n, int16_t first) {
  std::vector<int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(first + static_cast<int>(i));
  return v;
}

// First sample of the first 10 ms block that is clearly not silence.
std::size_t first_loud_sample(const std::vector<int16_t>& s, std::size_t from = 0) {
  for (std::size_t i = from; i + 160 <= s.size(); i += 160)
    if (is_loud_block(s, i)) return i;
  return s.size();
}

// One past the last 10 ms block that is clearly not silence.
std::size_t last_loud_end(const std::vector<int16_t>& s) {
  std::size_t end = 0;
  for (std::size_t i = 0; i + 160 <= s.size(); i += 160)
    if (is_loud_block(s, i)) end = i + 160;
  return end;
}

}  // namespace

// ------------------------------------------------------------------ runner bookkeeping

TEST(SileroRunner, FeedsContextStateAndScaledSamples) {
  auto model = std::make_unique<RecordingModel>();
  auto* m = model.get();
  SileroVad vad(std::move(model), 0.4f);
  EXPECT_FLOAT_EQ(vad.threshold(), 0.4f);

  auto first = ramp(512, -100);
  auto p = vad.process_chunk(first);
  ASSERT_TRUE(p.ok());
  EXPECT_FLOAT_EQ(*p, 0.25f);
  ASSERT_EQ(m->inputs[0].size(), 64u + 512u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(m->inputs[0][i], 0.0f);  // zero context at first
  EXPECT_EQ(m->inputs[0][64], -100.0f / 32767.0f);
  EXPECT_THAT(m->states[0], testing::Each(0.0f));
  EXPECT_EQ(m->states[0].size(), 256u);

  auto second = ramp(512, 1000);
  ASSERT_TRUE(vad.process_chunk(second).ok());
  // The second input begins with the first window's last 64 scaled samples.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(m->inputs[1][i], scale_sample(first[448 + i])) << i;
  EXPECT_THAT(m->states[1], testing::Each(1.0f));  // the state the first run returned

  // A window shorter than the context keeps the context and still replaces the state.
  auto before = std::vector<float>(vad.context().begin(), vad.context().end());
  ASSERT_TRUE(vad.process_chunk(ramp(32, 5)).ok());
  EXPECT_EQ(m->inputs[2].size(), 96u);
  EXPECT_EQ(std::vector<float>(vad.context().begin(), vad.context().end()), before);
  EXPECT_THAT(std::vector<float>(vad.state().begin(), vad.state().end()), testing::Each(3.0f));

  // A failed run changes nothing.
  m->fail = true;
  auto failed = vad.process_chunk(ramp(512, 7));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "model says no");
  EXPECT_EQ(std::vector<float>(vad.context().begin(), vad.context().end()), before);
  EXPECT_THAT(std::vector<float>(vad.state().begin(), vad.state().end()), testing::Each(3.0f));
}

TEST(SileroRunner, ScalesByThirtyTwoThousandSevenHundredSixtySeven) {
  EXPECT_EQ(scale_sample(-32768), -1.000030517578125f);
  EXPECT_EQ(scale_sample(0), 0.0f);
  EXPECT_EQ(scale_sample(32767), 1.0f);
}

// ------------------------------------------------------------------ model search and loading

TEST(SileroModelSearch, FollowsTheSearchOrder) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  {
    ScopedEnv env("SILERO_MODEL_PATH", "/nowhere/at/all.onnx");
    EXPECT_EQ(find_silero_model_path(), fs::path("/nowhere/at/all.onnx"));  // returned unchecked
    auto vad = silero_vad_new(*find_silero_model_path(), 0.5f);
    ASSERT_FALSE(vad.ok());
    EXPECT_EQ(vad.error(), "读取模型文件失败: No such file or directory");
  }
  ScopedEnv unset("SILERO_MODEL_PATH", nullptr);
  EXPECT_EQ(find_silero_model_path(), std::nullopt);
  {
    ScopedEnv bad("SILERO_MODEL_PATH", "/tmp/\xff\xfe.onnx");  // not UTF-8: as if unset
    EXPECT_EQ(find_silero_model_path(), std::nullopt);
  }

  // Relative candidates, later ones first so each step shows the earlier one winning.
  fs::create_directories(dir / "resources/models");
  testing_support::write_file(dir / "resources/models/silero_vad.onnx", "x");
  EXPECT_EQ(find_silero_model_path(), fs::path("resources/models/silero_vad.onnx"));
  fs::create_directories(dir / "work");
  {
    ScopedCwd inner(dir / "work");
    EXPECT_EQ(find_silero_model_path(), fs::path("../resources/models/silero_vad.onnx"));
  }
  // A folder of that name counts as found, and then fails to read.
  fs::create_directories(dir / "models/silero_vad.onnx");
  EXPECT_EQ(find_silero_model_path(), fs::path("models/silero_vad.onnx"));
  auto vad = silero_vad_new(*find_silero_model_path(), 0.5f);
  ASSERT_FALSE(vad.ok());
  EXPECT_EQ(vad.error(), "读取模型文件失败: Is a directory");
  // The candidate beside the executable, which comes first, is shown by the command-line
  // driver's tests (test_vad_commands).
}

TEST(SileroRunner, RefusesAFileThatIsNotAModel) {
  TempDir dir;
  testing_support::write_file(dir / "junk.onnx", "this is not a model");
  auto vad = silero_vad_new(dir / "junk.onnx", 0.5f);
  ASSERT_FALSE(vad.ok());
  EXPECT_THAT(vad.error(), testing::HasSubstr("protobuf parsing failed"));  // the library's text, no prefix
}

// ------------------------------------------------------------------ the real model

TEST(SileroRealModel, HighInSpeechLowInSilenceAndStateCarriesOver) {
  TempDir dir;
  auto pcm = make_speech(dir, "1 'The quick brown fox jumps over the lazy dog.' 1");
  auto vad = silero_vad_new(kModel, 0.5f);
  ASSERT_TRUE(vad.ok()) << vad.error();
  std::size_t speech_start = first_loud_sample(pcm);
  std::vector<float> probs;
  for (std::size_t i = 0; i + 512 <= pcm.size(); i += 512) {
    auto p = (*vad)->process_chunk(std::span(pcm).subspan(i, 512));
    ASSERT_TRUE(p.ok()) << p.error();
    probs.push_back(*p);
  }
  float lead_max = *std::max_element(probs.begin(), probs.begin() + 28);  // the first 0.9 s
  EXPECT_LT(lead_max, 0.1f);
  int speechy = 0, counted = 0;
  for (std::size_t k = speech_start / 512 + 3; k < (pcm.size() - 16000) / 512 - 3; ++k, ++counted)
    speechy += probs[k] > 0.5f;
  EXPECT_GT(speechy, counted * 3 / 4) << speechy << " of " << counted;
  EXPECT_LT(probs.back(), 0.1f);
}

TEST(SileroRealModel, ShortWindowFailsWithTheLibrarysTextAndIsLogged) {
  // The library's own messages reach our log under its target instead of stderr.
  testing_support::LogCapture logs;
  auto vad = silero_vad_new(kModel, 0.5f);
  ASSERT_TRUE(vad.ok()) << vad.error();
  std::vector<int16_t> shorty(32, 100);
  auto p = (*vad)->process_chunk(shorty);
  ASSERT_FALSE(p.ok());
  EXPECT_THAT(p.error(), testing::HasSubstr("Invalid input shape"));
  EXPECT_THAT((*vad)->state(), testing::Each(0.0f));  // unchanged
  auto records = logs->records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().target, "onnxruntime");
  EXPECT_EQ(records.back().level, spdlog::level::err);
}

TEST(SileroSharedModel, LoadedOnceAndAnewWhenTheFileChanges) {
  TempDir dir;
  const auto path = dir / "silero_vad.onnx";
  fs::copy_file(kModel, path);
  auto first = shared_silero_model(path);
  ASSERT_TRUE(first.ok()) << first.error();
  auto again = shared_silero_model(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), first->get());  // not loaded a second time

  // Replaced (a new file moved over it): loaded anew.
  fs::copy_file(kModel, dir / "new.onnx");
  fs::rename(dir / "new.onnx", path);
  auto replaced = shared_silero_model(path);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_NE(replaced->get(), first->get());
  // Rewritten in place with other content: the library's refusal, as when loaded the first time.
  testing_support::write_file(path, "this is not a model");
  auto junk = shared_silero_model(path);
  ASSERT_FALSE(junk.ok());
  EXPECT_THAT(junk.error(), testing::HasSubstr("protobuf parsing failed"));
  fs::remove(path);
  auto gone = silero_vad_new(path, 0.5f);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "读取模型文件失败: No such file or directory");
}

TEST(SileroSharedModel, RunnersOverOneModelKeepTheirOwnStreamAlsoOnTwoThreads) {
  TempDir dir;
  auto a = make_speech(dir, "0.3 'The quick brown fox jumps over the lazy dog.' 0.3");
  auto b = make_speech(dir, "'Voice input turns speech into text.' 0.5");
  auto probabilities = [](const std::vector<int16_t>& pcm) {
    auto vad = silero_vad_new(kModel, 0.5f);
    EXPECT_TRUE(vad.ok()) << vad.error();
    std::vector<float> probs;
    for (std::size_t i = 0; vad.ok() && i + 512 <= pcm.size(); i += 512) {
      auto p = (*vad)->process_chunk(std::span(pcm).subspan(i, 512));
      EXPECT_TRUE(p.ok()) << p.error();
      probs.push_back(p.ok() ? *p : -1.0f);
    }
    return probs;
  };
  const auto alone_a = probabilities(a), alone_b = probabilities(b);
  ASSERT_FALSE(alone_a.empty());

  // Interleaved window by window on one thread.
  auto va = silero_vad_new(kModel, 0.5f), vb = silero_vad_new(kModel, 0.5f);
  ASSERT_TRUE(va.ok() && vb.ok());
  std::vector<float> mixed_a, mixed_b;
  for (std::size_t i = 0; i + 512 <= std::max(a.size(), b.size()); i += 512) {
    if (i + 512 <= a.size()) mixed_a.push_back(*(*va)->process_chunk(std::span(a).subspan(i, 512)));
    if (i + 512 <= b.size()) mixed_b.push_back(*(*vb)->process_chunk(std::span(b).subspan(i, 512)));
  }
  EXPECT_EQ(mixed_a, alone_a);
  EXPECT_EQ(mixed_b, alone_b);

  // At the same time on two threads (the library runs one session from several threads).
  for (int round = 0; round < 3; ++round) {
    auto fa = std::async(std::launch::async, probabilities, std::cref(a));
    auto fb = std::async(std::launch::async, probabilities, std::cref(b));
    EXPECT_EQ(fa.get(), alone_a);
    EXPECT_EQ(fb.get(), alone_b);
  }
}

#ifdef __linux__
bool inference_library_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libonnxruntime") != std::string::npos) return true;
  return false;
}
#endif

TEST(SileroSharedModel, DroppedWhenNoRunnerHasHeldItForTheSetTimeAndLoadedAgainByTheNextUse) {
  using namespace std::chrono_literals;
  release_silero_model_when_unused(60ms);
  struct KeepAgain {
    ~KeepAgain() { release_silero_model_when_unused(0ms); }
  } keep_again;
  auto dropped_within = [](std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit; waited += 10ms) {
      if (!silero_model_loaded()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return !silero_model_loaded();
  };
  const std::vector<int16_t> window(512, 0);

  for (int use = 0; use < 2; ++use) {
    auto runner = silero_vad_new(kModel, 0.5f);
    ASSERT_TRUE(runner.ok()) << runner.error();
    // A runner that holds the model keeps it, however long it waits between windows.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(silero_model_loaded());
    EXPECT_TRUE((*runner)->process_chunk(window).ok());
    runner->reset();
    EXPECT_TRUE(dropped_within(3s)) << "use " << use;
    // With its last model the inference library goes too, and the next use loads it again.
    EXPECT_FALSE(ort::runtime_loaded()) << "use " << use;
#ifdef __linux__
    if (!vad_fixtures::kInferenceLibraryPinned) {
      EXPECT_FALSE(inference_library_mapped()) << "use " << use;
    }
#endif
  }
}

TEST(SileroRealModel, SegmentsASentenceIntoOneRegionJustBeforeTheSpeech) {
  TempDir dir;
  auto pcm = make_speech(dir, "1 'The quick brown fox jumps over the lazy dog.' 1");
  ScopedEnv env("SILERO_MODEL_PATH", kModel.c_str());
  std::size_t speech_start = first_loud_sample(pcm);
  ASSERT_NEAR(speech_start, 16000, 800);
  auto regions = run_silero_segmentation(pcm, {3, 30000, 500, 800, 0.5f}, 16000);
  ASSERT_TRUE(regions.ok()) << regions.error();
  ASSERT_EQ(regions->size(), 1u);
  auto r = regions->front();
  EXPECT_LE(r.start, speech_start);
  EXPECT_GE(r.start + 300 * 16, speech_start);
  EXPECT_GE(r.end, last_loud_end(pcm));  // and covers it to its end
}

TEST(SileroSegmentation, ModelErrorsAreTheCallersTexts) {
  std::vector<int16_t> tiny(100, 0);
  {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ScopedEnv env("SILERO_MODEL_PATH", nullptr);
    auto r = run_silero_segmentation(tiny, {3, 30000, 500, 800, 0.5f}, 16000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "未找到 silero_vad.onnx");  // even with no window to run
  }
  {
    ScopedEnv env("SILERO_MODEL_PATH", "/nowhere/silero_vad.onnx");
    auto r = run_silero_segmentation(tiny, {3, 30000, 500, 800, 0.5f}, 16000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "VAD 加载失败: 读取模型文件失败: No such file or directory");
  }
  {
    ScopedEnv env("SILERO_MODEL_PATH", kModel.c_str());
    auto r = run_silero_segmentation(tiny, {3, 30000, 500, 800, 0.5f}, 16000);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty());
  }
}

// ------------------------------------------------------------------ segmentation rules

namespace {

using vad_fixtures::script;
using vad_fixtures::ScriptedDetector;  // "boom" at fail_at, silence (Q) after the script
constexpr float S = 0.9f, Q = 0.0f;

}  // namespace

TEST(SileroSegmentation, CaseTable) {
  const SegmentationConfig page{3, 30000, 500, 800, 0.5f};  // P 1536, S_sil 12800, S_min 8000
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    SegmentationConfig config;
    std::vector<float> probs;
    std::size_t n;
    std::vector<SpeechRegion> expected;
  } cases[] = {
      {"silence only", page, script({{100, Q}}), 100 * 512, {}},
      {"speech from the first window starts at 0", page, script({{40, S}, {30, Q}}), 70 * 512, {{0, 22528}}},
      {"speech in window 10 starts P earlier", page, script({{10, Q}, {30, S}, {30, Q}}), 70 * 512, {{3584, 22528}}},
      {"padding is capped at 2560", {8, 30000, 500, 800, 0.5f}, script({{10, Q}, {30, S}, {30, Q}}), 70 * 512,
       {{2560, 23552}}},
      {"equal to the threshold is silence", page, script({{60, 0.5f}}), 60 * 512, {}},
      {"NaN is silence", page, std::vector<float>(60, nan), 60 * 512, {}},
      {"just above the threshold is speech", page, script({{60, 0.5000001f}}), 60 * 512, {{0, 60 * 512}}},
      // 25 silent windows leave the region open up to the end; the 26th closes it.
      {"25 silent windows do not close", page, script({{10, Q}, {30, S}, {25, Q}}), 65 * 512, {{3584, 65 * 512}}},
      {"the 26th silent window closes", page, script({{10, Q}, {30, S}, {26, Q}}), 66 * 512, {{3584, 22528}}},
      {"25 silent windows inside speech keep one region", page,
       script({{10, Q}, {30, S}, {25, Q}, {30, S}, {30, Q}}), 125 * 512, {{3584, 96 * 512 + 1536}}},
      // Closed at the 26th, then joined: the end differs from the case above by one window.
      {"26 silent windows close, then the join merges", page,
       script({{10, Q}, {30, S}, {26, Q}, {30, S}, {30, Q}}), 126 * 512, {{3584, 97 * 512 + 1536}}},
      {"a region closing at the buffer's end ends at N", {3, 30000, 0, 0, 0.5f}, script({{20, S}, {1, Q}}),
       21 * 512 + 100, {{0, 21 * 512 + 100}}},
      {"a short region is dropped before joining and bridges nothing", page,
       script({{10, Q}, {30, S}, {26, Q}, {2, S}, {26, Q}, {30, S}, {30, Q}}), 154 * 512,
       {{3584, 22528}, {46592, 65536}}},
      {"regions overlapping through padding are joined", {3, 30000, 500, 100, 0.5f},
       script({{10, Q}, {30, S}, {5, Q}, {30, S}, {10, Q}}), 85 * 512, {{3584, 76 * 512 + 1536}}},
      {"speech to the end takes the odd tail, no padding", page, script({{30, S}}), 20 * 512 + 300,
       {{0, 20 * 512 + 300}}},
      {"a region of exactly the maximum stays whole", page, script({{1000, S}}), 480000, {{0, 480000}}},
      {"a long region is cut into maximum-length pieces", page, script({{2000, S}}), 1000000,
       {{0, 480000}, {480000, 960000}, {960000, 1000000}}},
      {"a maximum of 0 cuts nothing", {3, 0, 500, 800, 0.5f}, script({{2000, S}}), 1000000, {{0, 1000000}}},
      {"fewer than 512 samples run no window", page, script({{1, S}}), 511, {}},
  };
  for (const auto& c : cases) {
    ScriptedDetector d;
    d.probs = c.probs;
    std::vector<int16_t> samples(c.n, 0);
    auto r = segment_speech(d, samples, c.config, 16000);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.name;
    EXPECT_EQ(d.calls, c.n / 512) << c.name;
  }
}

TEST(SileroSegmentation, AnInferenceErrorYieldsOnlyTheErrorText) {
  ScriptedDetector d;
  d.probs = script({{5, S}, {40, Q}, {40, S}});
  d.fail_at = 60;
  std::vector<int16_t> samples(100 * 512, 0);
  auto r = segment_speech(d, samples, {3, 30000, 0, 0, 0.5f}, 16000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "VAD 推理失败: boom");
  EXPECT_EQ(d.calls, 61u);
}

TEST(PcmBytes, LittleEndianPairsAndAnOddTailIgnored) {
  const uint8_t bytes[] = {0x01, 0x00, 0xff, 0xff, 0x00, 0x80, 0xff, 0x7f, 0x42};
  auto s = pcm_from_le_bytes(bytes);
  EXPECT_THAT(s, testing::ElementsAre(1, -1, -32768, 32767));
  auto back = pcm_to_le_bytes(s);
  EXPECT_THAT(back, testing::ElementsAreArray(bytes, 8));
  EXPECT_TRUE(pcm_from_le_bytes({}).empty());
}
