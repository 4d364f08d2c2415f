// Streaming VAD sessions over a scripted detector: the run rules, the flush tails, the record
// reader and the bounded session table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "commands/vad_stream.h"
#include "fixtures/vad/scripted_detector.h"
#include "lib/base64.h"
#include "log_capture.h"
#include "vad_silero/segmentation.h"

using namespace commands::vad;
using commands::Json;
using testing_support::LogCapture;
using vad_fixtures::script;

namespace {

// The run tests need 0.9 to count as speech and 0.1 as silence around the 0.5 threshold. The exact
// 0.9 also shows up in the logged max_prob=0.900 of the detector failure test, so changing it
// breaks that text.
constexpr float S = 0.9f, Q = 0.1f;

using Scripted = vad_fixtures::ScriptedDetector;

// Samples whose value tells their position, so a segment's audio shows where it was cut from.
std::vector<int16_t> samples_from(std::size_t first, std::size_t count) {
  std::vector<int16_t> v(count);
  // The modulo keeps each value inside int16_t. The pattern repeats every 30000 samples, so a cut
  // that is wrong by an exact multiple of 30000 would look right here; the length checks and the
  // millisecond bounds have to catch that.
  for (std::size_t i = 0; i < count; ++i) v[i] = static_cast<int16_t>((first + i) % 30000);
  return v;
}

// The four integers are all milliseconds and of one type, so two swapped arguments still compile.
// Their order is the same as in the array form of the record: silence, pad, maximum, minimum. The
// detector fields keep the struct's own initial values.
VadStreamConfig config(uint64_t min_silence, uint64_t pad, uint64_t max_segment, uint64_t min_speech,
                       bool opus = false) {
  VadStreamConfig c;
  c.min_silence_ms = min_silence;
  c.pad_ms = pad;
  c.max_segment_ms = max_segment;
  c.min_speech_ms = min_speech;
  c.enable_opus = opus;
  return c;
}

// A session over a script, fed in pushes of the given sizes (samples).
struct Harness {
  // Must stay declared before detector. Members are initialised in declaration order, and it is
  // the call to make() in this one's initialiser that sets last_, which detector then copies.
  StreamSession session;
  // Non-owning: the session holds the unique_ptr, so this pointer is good only as long as the
  // session keeps its detector. Tests use it to change the script or read the call count after
  // construction.
  Scripted* detector;
  // Stream position of the next sample. It makes successive pushes one unbroken ramp, which
  // expect_pcm_of relies on to recompute the audio from absolute positions.
  std::size_t pushed = 0;
  Harness(VadStreamConfig c, std::vector<float> probs, OpusEncodeFn enc = &audio::opus::encode_pcm_to_ogg_opus)
      : session(c, make(std::move(probs)), enc), detector(last_) {}
  // A failed push marks the test as failed but returns an empty outcome, so the caller carries on
  // instead of reading a missing value.
  PushOutcome push(std::size_t n) {
    auto r = session.push(samples_from(pushed, n));
    pushed += n;
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(*r) : PushOutcome{};
  }
  // A window is 512 samples, 32 ms at 16 samples per ms. The count matches the windows examined
  // only while earlier pushes were whole windows too.
  std::vector<AudioSegment> push_windows(std::size_t windows) { return push(windows * 512).closed_segments; }

 private:
  static std::unique_ptr<Scripted> make(std::vector<float> probs) {
    auto d = std::make_unique<Scripted>();
    d->probs = std::move(probs);  // in stream order; silence after the end
    // Windows pushed beyond the script are silent, so a case may push more than it spells out. For
    // example, 610 windows over a script of 601 end in 9 further silent ones.
    d->after_end = Q;
    d->failure = "detector broke";
    last_ = d.get();
    return d;
  }
  // Carries the raw pointer out of make(), which runs before any member exists to hold it. Each
  // new Harness overwrites it, so it is read only in the constructor.
  static inline Scripted* last_ = nullptr;
};

// Checks a segment against the ramp of samples_from, so it works only for streams fed from
// position 0 without gaps. Start and end are samples, end exclusive. The ASSERT leaves just this
// helper; the calling test goes on.
void expect_pcm_of(const AudioSegment& s, uint64_t start, uint64_t end) {
  EXPECT_EQ(s.audio_format, "pcm_s16le");
  auto bytes = lib::base64_decode(s.audio_base64);
  ASSERT_TRUE(bytes.ok());
  // Two bytes per 16-bit sample.
  EXPECT_EQ(bytes->size(), (end - start) * 2);
  EXPECT_EQ(vad_silero::pcm_from_le_bytes(*bytes), samples_from(start, end - start));
}

}  // namespace

// Page record: 1000 ms silence (32 windows), 250 ms pad (4000), 15 s maximum, 250 ms minimum.
const VadStreamConfig kPage = config(1000, 250, 15000, 250);

TEST(VadStreamRuns, OpensAtWindowStartMinusPadAndClosesOnThe32ndSilentWindow) {
  // Speech starts at window 20, sample 10240, and the pad moves the start back to 6240. Silence
  // starts at window 60: 31 windows are 15872 samples, short of the 16000 in 1000 ms, while 32 are
  // 16384. So window 91 is the one that closes the run.
  Harness h(kPage, script({{20, Q}, {40, S}, {31, Q}, {1, Q}, {28, Q}}));
  auto out = h.push(91 * 512);  // up to the 31st silent window: still open
  EXPECT_TRUE(out.closed_segments.empty());
  EXPECT_TRUE(out.has_pending_speech);
  EXPECT_EQ(h.session.speech_start(), 20u * 512 - 4000);
  // The padded end is 91 * 512 + 4000 = 50592, past the end of window 91 at 47104. The 28 windows
  // after it, in the same push, supply those samples; without them the segment would end at the
  // buffer's end.
  auto closed = h.push_windows(29);  // the 32nd closes at its start plus pad
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].seq, 1u);
  EXPECT_EQ(closed[0].start_ms, (20u * 512 - 4000) / 16);
  EXPECT_EQ(closed[0].end_ms, (91u * 512 + 4000) / 16);
  expect_pcm_of(closed[0], 20 * 512 - 4000, 91 * 512 + 4000);
  EXPECT_FALSE(h.session.in_speech());
  EXPECT_EQ(h.session.last_closed_end(), 91u * 512 + 4000);
}

// Each row feeds a script in given pushes and compares all closed segments. In the row with a
// short silence, 400 speech windows are 12800 ms, so the silent window 400 leaves the run open;
// window 481 starts at 15392 ms, past the 15000 maximum, and closes it. In the row with a dropped
// run, 3 windows are 96 ms, under the 250 minimum, while 10 are 320 ms.
TEST(VadStreamRuns, CaseTable) {
  struct Case {
    const char* name;
    VadStreamConfig config;
    std::vector<float> probs;
    std::vector<std::size_t> pushes;  // samples per push
    std::vector<std::pair<uint64_t, uint64_t>> segments;  // [start, end) in samples, seq 1, 2, ...
    // Whether a run is still open after the last push, not whether any segment was closed.
    bool pending;
  } cases[] = {
      {"speech at sample 2048 starts the run at 0", kPage, script({{4, Q}, {20, S}, {40, Q}}), {64 * 512},
       {{0, 55 * 512 + 4000}}, false},
      {"a close near the buffer's end ends at the buffer's end", kPage, script({{20, Q}, {40, S}, {32, Q}}),
       {92 * 512 + 100}, {{20 * 512 - 4000, 92 * 512 + 100}}, false},
      {"a speech window restarts the silence count", kPage,
       script({{20, Q}, {40, S}, {31, Q}, {1, S}, {31, Q}}), {123 * 512}, {}, true},
      {"continuous speech longer than the maximum stays open", kPage, script({{600, S}}), {600 * 512}, {}, true},
      {"the first silent window after the maximum closes the run", kPage, script({{600, S}, {1, Q}}),
       {610 * 512}, {{0, 600 * 512 + 4000}}, false},
      {"a short silence past the maximum closes", kPage, script({{400, S}, {1, Q}, {80, S}, {1, Q}, {40, S}}),
       {522 * 512}, {{0, 481 * 512 + 4000}}, true},
      {"a run too short is dropped without using a seq", config(0, 0, 15000, 250),
       script({{3, S}, {5, Q}, {10, S}, {5, Q}}), {23 * 512}, {{8 * 512, 18 * 512}}, false},
      {"0 ms silence closes on the first silent window", config(0, 0, 15000, 0), script({{2, S}, {1, Q}, {1, S}}),
       {4 * 512}, {{0, 2 * 512}}, true},
      // The first run closes at window 20 with end 14240; the next would start at 21*512-4000 = 6752.
      {"a new run never starts before the last segment's end", config(0, 250, 15000, 250),
       script({{20, S}, {1, Q}, {20, S}, {1, Q}, {10, Q}}), {52 * 512},
       {{0, 20 * 512 + 4000}, {20 * 512 + 4000, 41 * 512 + 4000}}, false},
      {"equal to the threshold and NaN are silence", kPage,
       std::vector<float>(50, 0.5f), {50 * 512}, {}, false},
      {"windows span pushes of any size", kPage, script({{20, Q}, {40, S}, {32, Q}}),
       {100, 300, 5000, 511, 1, 200, 50000}, {{20 * 512 - 4000, 91 * 512 + 4000}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.config, c.probs);
    // The case is picked by its name, so renaming it without "NaN" would silently leave only the
    // 0.5 half tested. The first 25 windows stay at exactly 0.5, which shows that speech must be
    // above the threshold.
    if (std::string(c.name).find("NaN") != std::string::npos) {
      for (std::size_t k = 25; k < 50; ++k) h.detector->probs[k] = std::numeric_limits<float>::quiet_NaN();
    }
    std::vector<AudioSegment> got;
    PushOutcome last;
    for (auto n : c.pushes) {
      last = h.push(n);
      // A push returns only the segments it closed itself, so they are gathered over all pushes
      // before comparing.
      for (auto& s : last.closed_segments) got.push_back(s);
    }
    // Stops the test on a wrong count, since the loop below indexes both lists with one counter.
    ASSERT_EQ(got.size(), c.segments.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].seq, i + 1);
      expect_pcm_of(got[i], c.segments[i].first, c.segments[i].second);
      // Sample positions become milliseconds by integer division, dropping the remainder: an end
      // at 47204 gives 2950, not 2950.25.
      EXPECT_EQ(got[i].start_ms, c.segments[i].first / 16);
      EXPECT_EQ(got[i].end_ms, c.segments[i].second / 16);
      if (i > 0) {
        EXPECT_GE(got[i].start_ms, got[i - 1].end_ms) << "segments overlap";
      }
    }
    EXPECT_EQ(last.has_pending_speech, c.pending);
    // The duration covers everything pushed, including closed segments and an unfinished window,
    // while processed() stops at the last whole window. The uneven pushes add up to 56112 samples:
    // 3507 ms buffered, but 109 windows, or 55808 samples, processed.
    EXPECT_EQ(last.buffer_duration_ms, h.pushed / 16);
    EXPECT_EQ(h.session.processed(), h.pushed / 512 * 512);
    EXPECT_EQ(h.detector->calls, h.pushed / 512);  // each window examined once
  }
}

TEST(VadStreamRuns, AShortPushExaminesNoWindow) {
  Harness h(kPage, script({{10, S}}));
  auto out = h.push(300);
  EXPECT_TRUE(out.closed_segments.empty());
  // 300 samples are 18.75 ms, reported as 18. They stay buffered although no window could be
  // examined.
  EXPECT_EQ(out.buffer_duration_ms, 300u / 16);
  EXPECT_FALSE(out.has_pending_speech);
  EXPECT_EQ(h.detector->calls, 0u);
  h.push(212);  // completes window 0, starting at sample 0
  EXPECT_EQ(h.detector->calls, 1u);
  EXPECT_TRUE(h.session.in_speech());
  // The pad would put the start at -4000, so it is held at the start of the stream.
  EXPECT_EQ(h.session.speech_start(), 0u);
}

TEST(VadStreamRuns, DetectorFailureCountsAsSilenceAndIsLogged) {
  LogCapture logs;
  Harness h(config(0, 0, 15000, 0), script({{5, S}, {1, S}, {5, S}}));
  // Counts calls from 0, so the sixth window fails. The script has speech there, so only the
  // failure can end the run: with 0 ms silence it closes at 5 * 512, and windows 6 to 10 open a
  // new one. That gives the 10 speech and 1 silent windows in the log.
  h.detector->fail_at = 5;
  auto closed = h.push_windows(11);
  ASSERT_EQ(closed.size(), 1u);
  expect_pcm_of(closed[0], 0, 5 * 512);
  EXPECT_THAT(logs->messages(spdlog::level::warn), testing::Contains("[VAD] Silero 推理失败: detector broke"));
  EXPECT_THAT(logs->messages(spdlog::level::debug),
              testing::Contains("[VAD Stream] 本次推送: 11帧, 语音=10帧, 静音=1帧, max_prob=0.900"));
}

TEST(VadStreamRuns, OpusSegmentsAndThePcmFallback) {
  {
    Harness h(config(0, 0, 15000, 0, true), script({{20, S}, {1, Q}}));
    auto closed = h.push_windows(21);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].audio_format, "audio_ogg_opus");
    auto ogg = lib::base64_decode(closed[0].audio_base64);
    ASSERT_TRUE(ogg.ok());
    // "OggS" is the capture pattern that begins an Ogg page.
    EXPECT_EQ(std::string(ogg->begin(), ogg->begin() + 4), "OggS");
  }
  LogCapture logs;
  // The unary plus turns the lambda without captures into a plain function pointer, the kind of
  // encoder the session is given.
  auto failing = +[](std::span<const int16_t>, const audio::opus::OpusEncodeConfig&)
      -> lib::Result<audio::opus::OpusEncodeResult> { return lib::fail(std::string("encoder refused")); };
  // Window 20 closes the first run; windows 21 to 30 leave a second one open for the flush.
  Harness h(config(0, 0, 15000, 0, true), script({{20, S}, {1, Q}, {10, S}}), failing);
  auto closed = h.push_windows(31);
  ASSERT_EQ(closed.size(), 1u);
  expect_pcm_of(closed[0], 0, 20 * 512);  // says pcm_s16le, never Opus
  EXPECT_THAT(logs->messages(spdlog::level::warn),
              testing::Contains("[VAD Stream] Opus 编码失败 seq=1: encoder refused, 回退到 PCM"));
  // The flushed tail goes through the same refusing encoder and also comes back as PCM. It gets
  // seq 2, so a segment that fell back still used up its number.
  auto flushed = h.session.flush(std::nullopt);
  ASSERT_TRUE(flushed.segment);
  EXPECT_EQ(flushed.segment->seq, 2u);
  expect_pcm_of(*flushed.segment, 21 * 512, 31 * 512);
}

TEST(VadStreamFlush, ReasonsAndLimits) {
  struct Case {
    const char* name;
    VadStreamConfig config;
    std::vector<float> probs;
    std::size_t windows;
    // A position in the stream, not a length: 1000 ms cuts at sample 16000, inside the run from
    // 6240 to 20480. 300 ms is sample 4800, before the run starts, so nothing is left.
    std::optional<uint64_t> max_end_ms;
    // Empty means the flush must return no segment; seq is then not compared.
    std::optional<std::pair<uint64_t, uint64_t>> tail;
    uint32_t seq;
  } cases[] = {
      {"in_speech: the open run to the end", kPage, script({{20, Q}, {20, S}}), 40, std::nullopt,
       std::pair<uint64_t, uint64_t>{20 * 512 - 4000, 40 * 512}, 1},
      {"in_speech: maxEndMs cuts the run", kPage, script({{20, Q}, {20, S}}), 40, 1000,
       std::pair<uint64_t, uint64_t>{20 * 512 - 4000, 16000}, 1},
      {"in_speech: maxEndMs before the run's start gives nothing", kPage, script({{20, Q}, {20, S}}), 40, 300,
       std::nullopt, 1},
      {"maxEndMs of the largest integer saturates", kPage, script({{20, Q}, {20, S}}), 40,
       std::numeric_limits<uint64_t>::max(), std::pair<uint64_t, uint64_t>{20 * 512 - 4000, 40 * 512}, 1},
      // Two segments closed, then 18 silent windows after the second one's end.
      {"tail_after_closed: the silence after the last segment", config(0, 0, 15000, 250),
       script({{10, S}, {1, Q}, {10, S}, {1, Q}}), 22 + 18, std::nullopt,
       std::pair<uint64_t, uint64_t>{21 * 512, 40 * 512}, 3},
      {"none: less than the minimum after the last segment", config(0, 0, 15000, 1000),
       script({{40, S}, {1, Q}}), 41 + 10, std::nullopt, std::nullopt, 2},
      {"none: maxEndMs before the last segment's end", config(0, 0, 15000, 0), script({{40, S}, {1, Q}}), 60, 100,
       std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.config, c.probs);
    // Segments closed here are thrown away, but they still count: the flushed tail takes the next
    // seq, 3 after two closed ones. With a 1000 ms minimum, the 11 windows left after sample 40 *
    // 512 are only 352 ms and give no tail.
    h.push_windows(c.windows);
    auto out = h.session.flush(c.max_end_ms);
    ASSERT_EQ(out.segment.has_value(), c.tail.has_value());
    if (!c.tail) {
      EXPECT_EQ(out.total_speech_duration_ms, 0u);
      continue;
    }
    EXPECT_EQ(out.segment->seq, c.seq);
    expect_pcm_of(*out.segment, c.tail->first, c.tail->second);
    // Counts the flushed segment alone, not the ones that pushes closed earlier.
    EXPECT_EQ(out.total_speech_duration_ms, out.segment->end_ms - out.segment->start_ms);
  }
}

// Builds the session directly because Harness always supplies a detector. Both pushes report an
// error yet keep their samples, so a caller must not send the same audio again after this error.
TEST(VadStreamFlush, ASessionWithoutDetectorKeepsSamplesAndFlushesThemWhole) {
  StreamSession s(kPage, nullptr);
  auto r = s.push(samples_from(0, 8000));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Silero VAD 未加载，无法进行流式切片");
  ASSERT_FALSE(s.push(samples_from(8000, 1000)).ok());
  EXPECT_EQ(s.buffered(), 9000u);
  auto out = s.flush(std::nullopt);
  ASSERT_TRUE(out.segment);
  EXPECT_EQ(out.segment->seq, 1u);
  expect_pcm_of(*out.segment, 0, 9000);
}

// ------------------------------------------------------------------ the record

TEST(VadStreamConfigReader, ObjectAndArrayForms) {
  auto page = read_vad_stream_config(Json::parse(
      R"({"min_silence_ms":1000,"pad_ms":250,"max_segment_ms":15000,"min_speech_ms":250,"enable_opus":true,)"
      R"("use_silero":true,"silero_threshold":0.5,"extra":"ignored"})"));
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->min_silence_ms, 1000u);
  EXPECT_EQ(page->pad_ms, 250u);
  EXPECT_TRUE(page->use_silero);
  EXPECT_EQ(page->silero_threshold, 0.5f);

  // The array form goes by position, and its last two elements, use_silero and the threshold, may
  // be left out.
  auto bare = read_vad_stream_config(Json::parse(R"([1,2,3,4,false])"));
  ASSERT_TRUE(bare.ok()) << bare.error();
  EXPECT_EQ(bare->max_segment_ms, 3u);
  EXPECT_FALSE(bare->use_silero);  // left out: no detector
  EXPECT_FALSE(bare->silero_threshold);
  EXPECT_EQ(bare->threshold(), 0.5f);
  auto full = read_vad_stream_config(Json::parse(R"([1,2,3,4,false,true,0.25])"));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->threshold(), 0.25f);
  // An explicit null is the same as leaving the threshold out, not an error.
  auto null_threshold = read_vad_stream_config(Json::parse(R"([1,2,3,4,false,true,null])"));
  ASSERT_TRUE(null_threshold.ok());
  EXPECT_FALSE(null_threshold->silero_threshold);
  // The largest finite float is still accepted. The bad records below hold values beyond the range
  // on both sides, 1e308 and -3.5e38.
  auto float_max = read_vad_stream_config(Json::parse(R"([1,2,3,4,false,true,3.4028234663852886e38])"));
  ASSERT_TRUE(float_max.ok()) << float_max.error();
  EXPECT_EQ(float_max->threshold(), std::numeric_limits<float>::max());

  // The defaults are not what a record with fields left out gives: here the detector is on and the
  // threshold is set, while the bare array above has neither.
  auto d = VadStreamConfig::defaults();
  EXPECT_EQ(describe(d),
            "VadStreamConfig { min_silence_ms: 600, pad_ms: 280, max_segment_ms: 12000, min_speech_ms: 300, "
            "enable_opus: true, use_silero: true, silero_threshold: 0.5 }");

  struct Bad {
    const char* json;
    const char* error;
  } bad[] = {
      {R"("x")", "invalid type: a string, expected struct VadStreamConfig"},
      {R"(7)", "invalid type: an integer, expected struct VadStreamConfig"},
      {R"([1,2,3,4])", "invalid length 4, expected struct VadStreamConfig with 5 to 7 elements"},
      {R"([1,2,3,4,true,true,0.5,1])", "invalid length 8, expected struct VadStreamConfig with 5 to 7 elements"},
      {R"({"pad_ms":1,"max_segment_ms":1,"min_speech_ms":1,"enable_opus":true})", "missing field `min_silence_ms`"},
      {R"({"min_silence_ms":1,"pad_ms":1,"max_segment_ms":1,"min_speech_ms":1})", "missing field `enable_opus`"},
      {R"([-1,2,3,4,true])", "invalid value: an integer -1, expected u64 for `min_silence_ms`"},
      {R"([1,2.5,3,4,true])", "invalid value: a floating-point number 2.5, expected u64 for `pad_ms`"},
      {R"([1,2,3,4,1])", "invalid type: an integer, expected a boolean for `enable_opus`"},
      {R"([1,2,3,4,true,"yes"])", "invalid type: a string, expected a boolean for `use_silero`"},
      {R"([1,2,3,4,true,true,"0.5"])", "invalid type: a string, expected f32 for `silero_threshold`"},
      {R"([1,2,3,4,true,true,1e308])",
       "invalid value: 1e+308 for `silero_threshold`, expected a 32-bit floating-point number"},
      {R"({"min_silence_ms":1,"pad_ms":1,"max_segment_ms":1,"min_speech_ms":1,"enable_opus":true,"silero_threshold":-3.5e38})",
       "invalid value: -3.5e+38 for `silero_threshold`, expected a 32-bit floating-point number"},
  };
  // Errors are compared as whole texts, so any change in wording must be made here as well.
  for (const auto& b : bad) {
    auto r = read_vad_stream_config(Json::parse(b.json));
    ASSERT_FALSE(r.ok()) << b.json;
    EXPECT_EQ(r.error(), b.error) << b.json;
  }
}

// ------------------------------------------------------------------ the table

TEST(VadStreamTable, DropsIdleSessionsAndKeepsAtMostEight) {
  LogCapture logs;
  StreamSessionTable table;
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The clock reads t by reference, so adding to t moves the table's time without waiting.
  table.set_clock([&] { return t; });
  auto add = [&](const std::string& id) { ASSERT_TRUE(table.insert(id, StreamSession(kPage, nullptr)).ok()); };
  // Looking a session up counts as using it and renews its idle time. An unknown id is still an ok
  // result, only an empty one; an error is kept for a broken table.
  auto touch = [&](const std::string& id) {
    auto r = table.with(id, [](StreamSession& s) { return s.buffered(); });
    EXPECT_TRUE(r.ok());
    return r.ok() && r->has_value();
  };

  for (int i = 0; i < 8; ++i) {
    add("s" + std::to_string(i));
    // Gives each session its own last use, 0 to 7 seconds in, so which one has been idle longest
    // is never a tie.
    t += std::chrono::seconds(1);
  }
  EXPECT_TRUE(touch("s0"));  // s1 is now the one idle longest
  add("s8");
  EXPECT_EQ(table.size(), 8u);
  EXPECT_FALSE(touch("s1"));
  EXPECT_TRUE(touch("s0"));
  EXPECT_THAT(logs->messages(spdlog::level::warn),
              testing::Contains("[VAD Stream] 会话数已达上限 8，丢弃最久未使用的会话: s1"));

  t += std::chrono::minutes(10);  // s0 was used 10 minutes ago: not more than 10
  EXPECT_TRUE(touch("s0"));
  t += std::chrono::seconds(1);
  EXPECT_FALSE(touch("s2"));  // idle for more than 10 minutes: gone
  // The idle limit applies to all sessions, not just the one asked for. s8 was last used at second
  // 8 and is now 601 seconds idle, so it went too; s0 stays because the touch one second ago
  // renewed it.
  EXPECT_EQ(table.size(), 1u);
  EXPECT_THAT(logs->messages(spdlog::level::warn), testing::Contains("[VAD Stream] 会话闲置超过 10 分钟，已丢弃: s2"));
  auto removed = table.remove("s0");
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(removed->has_value());
  // Removing an id that is already gone succeeds with an empty result.
  removed = table.remove("s0");
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(removed->has_value());
}

TEST(VadStreamTable, AFailureWhileHoldingTheLockBreaksTheTable) {
  StreamSessionTable table;
  ASSERT_TRUE(table.insert("a", StreamSession(kPage, nullptr)).ok());
  // The callback only throws, so its return type has to be written out; otherwise it would be
  // deduced as void. The exception reaches the caller unchanged, and the table stays broken
  // afterwards.
  EXPECT_THROW((void)table.with("a", [](StreamSession&) -> int { throw std::bad_alloc(); }), std::bad_alloc);
  auto r = table.with("a", [](StreamSession& s) { return s.buffered(); });
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), testing::StartsWith("锁失败: "));
  auto removed = table.remove("a");
  ASSERT_FALSE(removed.ok());
  EXPECT_THAT(removed.error(), testing::StartsWith("锁失败: "));
  // The break covers the whole table: even an id that was never involved is refused.
  EXPECT_FALSE(table.insert("b", StreamSession(kPage, nullptr)).ok());
}
