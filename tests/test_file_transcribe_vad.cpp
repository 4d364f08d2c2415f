// The file voice-activity commands over the real Silero model: speech made with espeak-ng, WAV
// files built chunk by chunk, and the failures before and after the detector.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/file_transcribe.h"
#include "core/audio_extract/wav_reader.h"
#include "fixtures/media/media_fixtures.h"
#include "fixtures/vad/speech.h"
#include "lib/base64.h"
#include "test_support.h"

namespace ax = core::audio_extract;
namespace fs = std::filesystem;
using commands::Json;
using namespace media_fixtures;
using testing_support::keys_of;
using testing_support::ScopedCwd;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using vad_fixtures::kModel;

namespace {

// Finds the PCM data with the project's own WAV reader and throws if there is none, so a bad
// fixture stops the suite setup instead of giving an empty reference.
std::vector<int16_t> samples_of(const fs::path& wav) {
  std::string bytes = testing_support::read_file(wav);
  auto pcm = ax::find_wav_pcm({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  if (!pcm.ok()) throw std::runtime_error(pcm.error().text);
  std::vector<int16_t> out(pcm->size() / 2);
  // Samples are stored low byte first, and the cast restores the sign: bytes 18 FC make 0xFC18 =
  // 64536, which becomes -1000. An odd last byte is left out by the division above.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>((*pcm)[2 * i] | ((*pcm)[2 * i + 1] << 8));
  return out;
}

// The speech files and the position of the voice in them are made once for the suite and only read
// by the tests. Each test has its own work, tool and temporary folders, and an environment that
// points the commands at the model and at that temporary folder.
class FileVad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that the folder appears when the suite starts and is removed when it
    // ends, not at program exit.
    dir_ = new TempDir();
    // One second of silence, an English sentence, one more second of silence. (Not from
    // make_speech.sh: the MP3's probed length, checked to 100 ms, depends on this exact audio.)
    fs::path raw = dir_->path() / "espeak.wav";
    run_ok({"espeak-ng", "-v", "en-us", "-w", raw.string(), "The quick brown fox jumps over the lazy dog"});
    speech_wav_ = dir_->path() / "speech16k.wav";
    // Delays all channels by 1000 ms, pads the end by one second and converts to 16 kHz mono
    // 16-bit, the form the commands read in place. The file: prefix keeps ffmpeg from taking the
    // path for a protocol.
    lavfi({"-i", "file:" + raw.string(), "-af", "adelay=1000:all=1,apad=pad_dur=1", "-ar", "16000", "-ac", "1", "-c:a",
           "pcm_s16le"},
          speech_wav_);
    speech_mp3_ = dir_->path() / "speech.mp3";
    lavfi({"-i", "file:" + speech_wav_.string(), "-c:a", "libmp3lame"}, speech_mp3_);
    // Where the voice is, from the samples themselves.
    auto samples = samples_of(speech_wav_);
    // Starting first at the end and last at 0 means that without any loud sample the onset lands
    // after the offset, which the first test's opening assertion catches.
    size_t first = samples.size(), last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      // The threshold is about 3% of full scale, so faint noise does not count as voice.
      if (std::abs(samples[i]) > 1000) {
        first = std::min(first, i);
        last = i;
      }
    }
    speech_samples_ = samples;
    // At 16 kHz one millisecond is 16 samples, so sample 16000 is at 1000 ms.
    onset_ms_ = first / 16;
    offset_ms_ = last / 16;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Skipping before the variables are set is fine, because resetting an empty optional in
    // TearDown does nothing.
    if (!fs::exists(kModel)) GTEST_SKIP() << "the voice-activity model is not installed: " << kModel;
    model_env_.emplace("SILERO_MODEL_PATH", kModel.string());
    // A temporary folder per test means that leftovers() sees only files from that test, including
    // those of the programs it starts.
    tmp_env_.emplace("TMPDIR", tmp_.path().string());
  }
  void TearDown() override {
    tmp_env_.reset();
    model_env_.reset();
  }
  // Our own temporary files; the inference library drops empty files of its own there too
  // ("mat-debug-<pid>.log", ".ses").
  std::vector<fs::path> leftovers() {
    std::vector<fs::path> ours;
    for (const auto& p : entries(tmp_.path())) {
      // rfind with position 0 matches only names that begin with the prefix.
      if (p.filename().string().rfind("sorvanel", 0) == 0) ours.push_back(p);
    }
    return ours;
  }
  static std::string names(const std::vector<fs::path>& paths) {
    std::string s;
    for (const auto& p : paths) s += p.string() + " ";
    return s;
  }

  // True when every loud 20 ms frame of the speech lies inside one of the [start, end) ms ranges.
  static double covered_share(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    // The result is a fraction from 0 to 1: loud frames whose midpoint falls inside a range,
    // divided by all loud frames.
    size_t loud = 0, inside = 0;
    // 320 samples are 20 ms at 16 kHz; an incomplete last frame is not counted.
    for (size_t frame = 0; frame + 320 <= speech_samples_.size(); frame += 320) {
      int peak = 0;
      for (size_t i = frame; i < frame + 320; ++i) peak = std::max(peak, std::abs(int(speech_samples_[i])));
      // Quiet frames are left out, so pauses between words may fall outside the segments without
      // lowering the share.
      if (peak < 2000) continue;
      ++loud;
      // The midpoint stands for the frame: the one starting at sample 16000 covers 1000 to 1020 ms
      // and is tested at 1010.
      uint64_t ms = frame / 16 + 10;
      for (const auto& [s, e] : ranges) {
        if (ms >= s && ms < e) {
          ++inside;
          // Stopping at the first match counts a frame once even if ranges overlap, so the share
          // cannot exceed 1.
          break;
        }
      }
    }
    // With no loud frame the share is 0, which fails the callers' checks and avoids a division by
    // zero.
    return loud ? static_cast<double>(inside) / static_cast<double>(loud) : 0.0;
  }

  static TempDir* dir_;
  static fs::path speech_wav_, speech_mp3_;
  static std::vector<int16_t> speech_samples_;
  static uint64_t onset_ms_, offset_ms_;
  TempDir work_;
  TempDir bin_;
  TempDir tmp_;
  std::optional<ScopedEnv> model_env_, tmp_env_;
};
TempDir* FileVad::dir_ = nullptr;
fs::path FileVad::speech_wav_, FileVad::speech_mp3_;
std::vector<int16_t> FileVad::speech_samples_;
uint64_t FileVad::onset_ms_ = 0, FileVad::offset_ms_ = 0;

TEST_F(FileVad, SpeechSegmentsCoverTheSpokenSentence) {
  // Checks the fixture first: unless the voice spans more than a second, the comparisons below
  // would prove little.
  ASSERT_GT(offset_ms_, onset_ms_ + 1000);
  auto r = commands::extract_audio_with_vad(speech_mp3_.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"segments", "totalDurationMs", "speechDurationMs", "isVideo",
                                                   "sourceFilename", "extractLatencyMs", "vadLatencyMs"}));
  EXPECT_EQ((*r)["sourceFilename"], "speech.mp3");
  EXPECT_EQ((*r)["isVideo"], false);
  // Samples divided by 16 give milliseconds. The 100 ms margin is for what the MP3 encoding adds
  // to the length.
  EXPECT_NEAR((*r)["totalDurationMs"].get<double>(), static_cast<double>(speech_samples_.size()) / 16.0, 100);

  const Json& segments = (*r)["segments"];
  ASSERT_FALSE(segments.empty());
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  uint64_t speech = 0, previous_end = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Json& s = segments[i];
    // This command's segments use snake_case keys, while the record around them and the timestamp
    // command use camelCase.
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{"seq", "start_ms", "end_ms", "audio_base64", "audio_format"}));
    EXPECT_EQ(s["seq"], i);
    EXPECT_EQ(s["audio_format"], "audio_ogg_opus");
    auto ogg = lib::base64_decode(s["audio_base64"].get<std::string>());
    ASSERT_TRUE(ogg.ok());
    EXPECT_EQ(std::string(ogg->begin(), ogg->begin() + 4), "OggS");
    uint64_t start = s["start_ms"], end = s["end_ms"];
    // Segments come in time order and may touch but not overlap.
    EXPECT_GE(start, previous_end);
    EXPECT_GE(end - start, 100u);
    previous_end = end;
    speech += end - start;
    ranges.emplace_back(start, end);
  }
  // Only the segments count towards the speech duration; the silence between them is left out.
  EXPECT_EQ((*r)["speechDurationMs"], speech);
  // The mp3 encoder's delay shifts the audio by a few tens of milliseconds.
  EXPECT_LE(ranges.front().first, onset_ms_ + 100);
  // The last segment must reach the last loud sample, so the end of the sentence is not cut off.
  EXPECT_GE(ranges.back().second, offset_ms_);
  // The 300 ms are added on the left because the values are unsigned and a subtraction could wrap.
  // With an onset at 1050 ms, the first segment may start no earlier than 750.
  EXPECT_GE(ranges.front().first + 300, onset_ms_);  // the leading second of silence is not speech
  EXPECT_GE(covered_share(ranges), 0.95);
  EXPECT_TRUE(leftovers().empty()) << names(leftovers());
}

TEST_F(FileVad, TimestampsOfA16kMonoWavReadInPlace) {
  auto r = commands::test_vad_timestamps(speech_wav_.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(keys_of(*r),
            (std::vector<std::string>{"segments", "totalDurationMs", "speechDurationMs", "totalSamples", "sampleRate"}));
  // The WAV is already in the detector's format, so no encoder or resampler is involved and the
  // count must match exactly.
  EXPECT_EQ((*r)["totalSamples"], speech_samples_.size());
  EXPECT_EQ((*r)["totalDurationMs"], speech_samples_.size() * 1000 / 16000);
  EXPECT_EQ((*r)["sampleRate"], 16000);
  const Json& segments = (*r)["segments"];
  ASSERT_FALSE(segments.empty());
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  uint64_t speech = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Json& s = segments[i];
    EXPECT_EQ(keys_of(s),
              (std::vector<std::string>{"seq", "startMs", "endMs", "durationMs", "startSample", "endSample"}));
    EXPECT_EQ(s["seq"], i);
    // Times are derived from sample positions by integer division: sample 16008 is at 1000.5 ms
    // and is reported as 1000.
    EXPECT_EQ(s["startMs"], s["startSample"].get<uint64_t>() * 1000 / 16000);
    EXPECT_EQ(s["endMs"], s["endSample"].get<uint64_t>() * 1000 / 16000);
    // The duration is the difference of the two rounded times, not a conversion of the sample
    // count. Samples 24 to 1616 give 1 and 101 ms, so 100, whereas 1592 samples alone would give
    // 99.
    EXPECT_EQ(s["durationMs"], s["endMs"].get<uint64_t>() - s["startMs"].get<uint64_t>());
    speech += s["durationMs"].get<uint64_t>();
    ranges.emplace_back(s["startMs"], s["endMs"]);
  }
  EXPECT_EQ((*r)["speechDurationMs"], speech);
  // No tolerance as in the MP3 test, since there is no encoder delay to allow for.
  EXPECT_LE(ranges.front().first, onset_ms_);
  EXPECT_GE(ranges.back().second, offset_ms_);
  EXPECT_GE(covered_share(ranges), 0.95);
  EXPECT_TRUE(fs::exists(speech_wav_));  // used in place, never deleted
}

TEST_F(FileVad, OnlyTheDataChunkIsRead) {
  // 8000 samples of near-silence, with a LIST chunk before them and another chunk after them.
  std::string pcm = ramp_pcm(8000, -4000);
  fs::path file = work_ / "chunks.wav";
  // The explicit length 16 is needed because the text contains zero bytes, where a plain C string
  // would end. The trailing chunk's 4000 bytes would pass for 2000 more samples if the reader ran
  // on to the end of the file.
  testing_support::write_file(file, wav16k(pcm, chunk("LIST", std::string("INFOISFT\x04\0\0\0abcd", 16)),
                                           chunk("LIST", std::string(4000, '\x7f'))));
  auto timestamps = commands::test_vad_timestamps(file.string());
  ASSERT_TRUE(timestamps.ok()) << timestamps.error();
  // Exactly 8000 samples, 500 ms at 16 kHz; any chunk header or LIST content read as audio would
  // raise the count.
  EXPECT_EQ((*timestamps)["totalSamples"], 8000);
  EXPECT_EQ((*timestamps)["totalDurationMs"], 500);

  auto segments = commands::extract_audio_with_vad(file.string());
  ASSERT_TRUE(segments.ok()) << segments.error();
  EXPECT_EQ((*segments)["totalDurationMs"], 500);
}

TEST_F(FileVad, ShortEmptyAndOddWavFiles) {
  // A canonical header and nothing else: accepted, nothing to report.
  fs::path empty = work_ / "empty.wav";
  testing_support::write_file(empty, wav16k(""));
  auto t = commands::test_vad_timestamps(empty.string());
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ((*t)["totalSamples"], 0);
  EXPECT_EQ((*t)["totalDurationMs"], 0);
  EXPECT_TRUE((*t)["segments"].empty());
  // Both commands treat a WAV without samples as a valid file with no speech, not as an error.
  auto e = commands::extract_audio_with_vad(empty.string());
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_TRUE((*e)["segments"].empty());
  EXPECT_EQ((*e)["totalDurationMs"], 0);

  // 3201 bytes of data: refused by the segment command, the odd byte dropped by the diagnostic.
  fs::path odd = work_ / "odd.wav";
  testing_support::write_file(odd, wav16k(ramp_pcm(1600) + "\x05"));
  EXPECT_EQ(commands::extract_audio_with_vad(odd.string()).error(), "无效的 PCM 数据：字节数必须为偶数");
  auto odd_t = commands::test_vad_timestamps(odd.string());
  ASSERT_TRUE(odd_t.ok()) << odd_t.error();
  EXPECT_EQ((*odd_t)["totalSamples"], 1600);

  // Files that ffprobe calls 16 kHz mono 16-bit but that are not: 43 bytes, or float data.
  ScopedEnv path("PATH", tool_folder(bin_.path(), {"ffmpeg"}, true).string());
  fs::path answer = bin_ / "answer.json";
  // With this answer both commands take the file for one they can read in place, so the WAV reader
  // has to find the mismatch itself.
  testing_support::write_file(answer, R"({"streams":[{"codec_name":"pcm_s16le","sample_rate":"16000","channels":1}]})");
  ScopedEnv out("FAKE_PROBE_OUT", answer.string());
  fs::path tiny = work_ / "tiny.wav";
  // One byte short of the 44-byte canonical header. Each command has its own wording for it.
  testing_support::write_file(tiny, wav16k("").substr(0, 43));
  EXPECT_EQ(commands::extract_audio_with_vad(tiny.string()).error(), "WAV 文件太小，可能已损坏");
  EXPECT_EQ(commands::test_vad_timestamps(tiny.string()).error(), "WAV 文件太小");
  fs::path floats = work_ / "float.wav";
  // Format code 3 is IEEE float, here with 32 bits per sample. The reader must go by the file's
  // own fmt chunk and not by what the probe said.
  testing_support::write_file(floats, riff(chunk("fmt ", fmt_body(3, 1, 16000, 32)) + chunk("data", std::string(64, 0))));
  EXPECT_EQ(commands::test_vad_timestamps(floats.string()).error(), "不支持的 WAV 音频格式: 仅支持 16 位 PCM");
}

TEST_F(FileVad, ExtractionAndModelFailures) {
  EXPECT_EQ(commands::test_vad_timestamps("/no/such.mp3").error(), "文件不存在: /no/such.mp3");
  testing_support::write_file(work_ / "notes.txt", "x");
  // The diagnostic puts the extraction label in front of a refused format but reports a missing
  // file without it.
  EXPECT_EQ(commands::test_vad_timestamps((work_ / "notes.txt").string()).error(), "音频提取失败: 不支持的文件格式: txt");
  {
    // Limited to this block so that the real ffmpeg is found again below, where the MP3 must get
    // past conversion for the model error to show.
    ScopedEnv path("PATH", tool_folder(bin_.path() / "none", {}, false).string());
    EXPECT_EQ(commands::extract_audio_with_vad(speech_mp3_.string()).error(),
              "需要安装 FFmpeg 才能处理此文件格式。\n\n请使用以下命令安装：\nsudo apt install ffmpeg");
    // For the same missing tool the segment command gives the install hint, and the diagnostic the
    // short labelled error.
    EXPECT_EQ(commands::test_vad_timestamps(speech_mp3_.string()).error(), "音频提取失败: FFmpeg 未安装或不在 PATH 中");
  }
  {
    // No model anywhere the search looks.
    ScopedEnv unset("SILERO_MODEL_PATH", nullptr);
    // Moves to a folder without a model, so that a search relative to the current folder finds
    // nothing either.
    ScopedCwd cwd(work_.path());
    auto e = commands::extract_audio_with_vad(speech_mp3_.string());
    auto t = commands::test_vad_timestamps(speech_mp3_.string());
    EXPECT_EQ(e.error(), "未找到 silero_vad.onnx");
    EXPECT_EQ(t.error(), "未找到 silero_vad.onnx");
  }
  // Checked once after all the failures, so a temporary file left by any of them shows up here,
  // with its path in the message.
  EXPECT_TRUE(leftovers().empty()) << names(leftovers());
}

TEST_F(FileVad, ThroughTheCommandLineDriver) {
  fs::path cli = fs::path(SORVANEL_BINARY_DIR) / "sorvanel-cli";
  if (!fs::exists(cli)) GTEST_SKIP() << "build sorvanel-cli first: " << cli;
  ScopedEnv data("XDG_DATA_HOME", (work_ / "data").string());
  // The driver inherits the model path and temporary folder set in SetUp, so the leftovers check
  // at the end covers its files too.
  auto out = run({cli.string(), "call", "extract_audio_with_vad", Json{{"filePath", speech_mp3_.string()}}.dump()});
  ASSERT_TRUE(out.success()) << out.err;
  auto answer = Json::parse(out.out);
  ASSERT_FALSE(answer["segments"].empty());
  // The MP3 gets the same 100 ms allowance as in the direct call, while the WAV below must match
  // to the sample.
  EXPECT_LE(answer["segments"][0]["start_ms"].get<uint64_t>(), onset_ms_ + 100);
  auto t = run({cli.string(), "call", "test_vad_timestamps", Json{{"filePath", speech_wav_.string()}}.dump()});
  ASSERT_TRUE(t.success()) << t.err;
  EXPECT_EQ(Json::parse(t.out)["totalSamples"], speech_samples_.size());
  EXPECT_TRUE(leftovers().empty()) << names(leftovers());
}

}  // namespace
