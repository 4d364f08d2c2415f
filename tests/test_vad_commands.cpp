// The voice-activity commands through the dispatcher (arguments, answers, errors) and a whole
// dictation stream through `sorvanel-cli serve` with speech made by espeak-ng.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>

#include "commands/dispatcher.h"
#include "commands/vad_stream.h"
#include "fixtures/vad/speech.h"
#include "lib/base64.h"
#include "log_capture.h"
#include "test_support.h"
#include "vad_silero/segmentation.h"

namespace fs = std::filesystem;
using commands::Answer;
using commands::Json;
using testing_support::LogCapture;
using testing_support::ScopedCwd;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using vad_fixtures::kModel;
using vad_fixtures::make_speech;

namespace {

// The program under test. ServeProcess starts it after changing folder, so this path must be
// absolute.
const fs::path kCli = fs::path(SORVANEL_BINARY_DIR) / "sorvanel-cli";

// Sends one command and returns its answer. The single static dispatcher serves every call in the
// process, so a session opened by one call can be found by the next. The callback writes to a
// local variable, so a command has to answer before dispatch returns; if it has not, the
// expectation fails and the caller gets the error "no answer".
Answer call(const std::string& name, Json args) {
  static commands::Dispatcher d({nullptr, nullptr}, std::make_shared<commands::WorkerPool>(1));
  std::optional<Answer> answer;
  EXPECT_TRUE(d.dispatch(name, std::move(args), [&](Answer a) { answer.emplace(std::move(a)); }));
  EXPECT_TRUE(answer.has_value()) << name << " answered later";
  return answer ? std::move(*answer) : Answer(lib::fail(std::string("no answer")));
}

std::string pcm_base64(const std::vector<int16_t>& s) {
  auto bytes = vad_silero::pcm_to_le_bytes(s);
  return lib::base64_encode(bytes);
}

// [first, end) sample spans of speech: loud 10 ms blocks, split where 0.7 s are quiet.
std::vector<std::pair<std::size_t, std::size_t>> loud_spans(const std::vector<int16_t>& s) {
  // The gap is measured from the end of the last span to the start of the new block. With a span
  // ending at 16000, a loud block at 27040 leaves 11040 samples and extends the span to 27200,
  // while one at 27200 leaves exactly 11200 and opens a new span. A tail shorter than 160 samples
  // is not looked at.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t i = 0; i + 160 <= s.size(); i += 160) {
    if (!vad_fixtures::is_loud_block(s, i)) continue;
    if (!spans.empty() && i - spans.back().second < 11200) spans.back().second = i + 160;
    else spans.push_back({i, i + 160});
  }
  return spans;
}

// The status is what std::system returned, 0 for success; samples is 0 when ffmpeg wrote no output
// file.
struct Decoded {
  int status;
  std::size_t samples;
};
// Decodes an Ogg/Opus stream with ffmpeg into 16 kHz mono PCM.
Decoded ffmpeg_decode(const TempDir& dir, const std::vector<uint8_t>& ogg, const std::string& name) {
  auto in = dir / (name + ".ogg");
  auto out = dir / (name + ".raw");
  testing_support::write_file(in, std::string(ogg.begin(), ogg.end()));
  std::string cmd = "ffmpeg -v error -y -i '" + in.string() + "' -f s16le -ac 1 -ar 16000 '" + out.string() + "'";
  int status = std::system(cmd.c_str());
  // Raw s16le mono has two bytes per sample and no header, so half the file size is the sample
  // count.
  return {status, fs::exists(out) ? static_cast<std::size_t>(fs::file_size(out) / 2) : 0};
}

// All seven fields are given, with the detector switched on, so opening a session with this record
// needs a loadable model.
const Json kPageConfig = Json::parse(
    R"({"min_silence_ms":1000,"pad_ms":250,"max_segment_ms":15000,"min_speech_ms":250,"enable_opus":true,)"
    R"("use_silero":true,"silero_threshold":0.5})");

}  // namespace

// ------------------------------------------------------------------ model status

TEST(VadModelStatus, ReportsEveryOutcomeAsAnAnswer) {
  TempDir dir;
  // Held in an optional so that the reset further down can end it before the function does.
  std::optional<ScopedCwd> cwd(std::in_place, dir.path());  // where the model search finds nothing
  {
    ScopedEnv env("SILERO_MODEL_PATH", kModel.c_str());
    auto a = call("get_vad_model_status", Json::object());
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->dump(), R"j({"available":true,"info":"Silero VAD (ONNX Runtime)"})j");
  }
  {
    // A model that cannot be loaded is still a successful answer here, with available false and
    // the reason in info. The other commands in this test turn the same condition into an error.
    ScopedEnv env("SILERO_MODEL_PATH", "/nowhere/silero_vad.onnx");
    auto a = call("get_vad_model_status", Json::object());
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->dump(),
              R"({"available":false,"info":"VAD 初始化失败: 读取模型文件失败: No such file or directory"})");
  }
  {
    ScopedEnv env("SILERO_MODEL_PATH", nullptr);
    auto a = call("get_vad_model_status", Json::object());
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->dump(), R"({"available":false,"info":"未找到 silero_vad.onnx"})");
    // Even empty audio needs the model: this request fails without one, while
    // InputErrorsAndEmptyInput gets an empty result for the same arguments.
    auto seg = call("vad_segment_audio", {{"audioBase64", ""}, {"enableOpus", true}});
    ASSERT_FALSE(seg.ok());
    EXPECT_EQ(seg.error(), "未找到 silero_vad.onnx");
    // With no config at all the session wants a detector, so the missing model already fails the
    // start.
    auto start = call("vad_stream_start", Json::object());
    ASSERT_FALSE(start.ok());
    EXPECT_EQ(start.error(), "未找到 silero_vad.onnx");
  }
  cwd.reset();
  // This file exists, so the failure now comes from loading and not from the search. Only the
  // prefixes are compared, and they differ: status and stream start each put their own text before
  // the reason.
  testing_support::write_file(dir / "junk.onnx", "not a model");
  ScopedEnv env("SILERO_MODEL_PATH", (dir / "junk.onnx").c_str());
  auto a = call("get_vad_model_status", Json::object());
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE((*a)["available"].get<bool>());
  EXPECT_THAT((*a)["info"].get<std::string>(), testing::StartsWith("VAD 初始化失败: "));
  auto start = call("vad_stream_start", {{"config", kPageConfig}});
  ASSERT_FALSE(start.ok());
  EXPECT_THAT(start.error(), testing::StartsWith("Silero 加载失败: "));
}

// ------------------------------------------------------------------ stream commands

TEST(VadStreamCommands, ArgumentsAnswersAndErrors) {
  // Must exist before the session is opened, because the creation message is checked below.
  LogCapture logs;
  // A record without use_silero opens a session without detector: no model needed.
  Json no_detector = {{"min_silence_ms", 600}, {"pad_ms", 0}, {"max_segment_ms", 12000}, {"min_speech_ms", 100},
                      {"enable_opus", false}};
  auto started = call("vad_stream_start", {{"config", no_detector}});
  ASSERT_TRUE(started.ok()) << started.error();
  std::string id = (*started)["session_id"];
  // The form of a version 4 UUID: the third group begins with 4 and the fourth with 8, 9, a or b.
  EXPECT_THAT(id, testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  // The two fields left out of the record show up as use_silero false and no threshold. A partial
  // record therefore gives no detector, unlike a start without any config.
  EXPECT_THAT(logs->messages(), testing::Contains(
                                   "[VAD Stream] 创建会话: " + id +
                                   ", config: VadStreamConfig { min_silence_ms: 600, pad_ms: 0, max_segment_ms: "
                                   "12000, min_speech_ms: 100, enable_opus: false, use_silero: false, "
                                   "silero_threshold: none }"));

  // 200 ms and 100 ms of audio, with different values so that the flushed audio also proves their
  // order.
  std::vector<int16_t> first(3200, 1000), second(1600, -7);
  auto push = call("vad_stream_push", {{"sessionId", id}, {"audioBase64", pcm_base64(first)}});
  ASSERT_FALSE(push.ok());
  EXPECT_EQ(push.error(), "Silero VAD 未加载，无法进行流式切片");
  // Three characters without padding are not a complete Base64 group, so decoding fails before any
  // PCM check.
  push = call("vad_stream_push", {{"sessionId", id}, {"audioBase64", "AAE"}});
  ASSERT_FALSE(push.ok());
  EXPECT_THAT(push.error(), testing::StartsWith("Base64 解码失败: "));
  push = call("vad_stream_push", {{"sessionId", id}, {"audioBase64", "AAEC"}});  // 3 bytes
  ASSERT_FALSE(push.ok());
  EXPECT_EQ(push.error(), "无效的 PCM 数据：字节数必须为偶数");
  // Refused for the missing detector like the first push, but its samples are kept, as the flush
  // shows.
  ASSERT_FALSE(call("vad_stream_push", {{"sessionId", id}, {"audioBase64", pcm_base64(second)}}).ok());
  push = call("vad_stream_push", {{"sessionId", "no-such-id"}, {"audioBase64", ""}});
  ASSERT_FALSE(push.ok());
  EXPECT_EQ(push.error(), "会话不存在: no-such-id");
  push = call("vad_stream_push", {{"sessionId", id}});
  ASSERT_FALSE(push.ok());
  EXPECT_THAT(push.error(), testing::HasSubstr("audioBase64"));

  // The flush returns everything the failed pushes kept, the refused payloads excluded.
  auto flushed = call("vad_stream_flush", {{"sessionId", id}, {"maxEndMs", nullptr}});
  // A null maxEndMs is accepted and sets no limit, so the whole buffer comes back.
  ASSERT_TRUE(flushed.ok()) << flushed.error();
  ASSERT_EQ((*flushed)["remaining_segments"].size(), 1u);
  const Json& seg = (*flushed)["remaining_segments"][0];
  // Comparing the dumped text also fixes the order of the keys. The end is (3200 + 1600) / 16 =
  // 300 ms, and stream segments are numbered from 1.
  EXPECT_THAT(seg.dump(), testing::StartsWith(R"({"seq":1,"start_ms":0,"end_ms":300,"audio_base64":)"));
  EXPECT_EQ(seg["audio_format"], "pcm_s16le");
  std::vector<int16_t> all(first);
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(seg["audio_base64"], pcm_base64(all));
  EXPECT_EQ((*flushed)["total_speech_duration_ms"], 300);
  EXPECT_EQ(flushed->begin().key(), "remaining_segments");

  // The flush ended the session, so a second flush and a push no longer find it. Cancelling an id
  // that is already gone still succeeds, with null.
  auto again = call("vad_stream_flush", {{"sessionId", id}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "会话不存在: " + id);
  push = call("vad_stream_push", {{"sessionId", id}, {"audioBase64", ""}});
  ASSERT_FALSE(push.ok());
  EXPECT_EQ(push.error(), "会话不存在: " + id);
  auto cancel = call("vad_stream_cancel", {{"sessionId", id}});
  ASSERT_TRUE(cancel.ok());
  EXPECT_TRUE(cancel->is_null());

  // Argument errors, before the command runs.
  struct Bad {
    Json args;
    // A piece of text the error must contain besides the name `config`.
    const char* part;
  } bad[] = {
      {{{"config", "fast"}}, "invalid type: a string"},
      {{{"config", Json::array({1, 2, 3})}}, "invalid length 3"},
      {{{"config", {{"min_silence_ms", -1}}}}, "expected u64 for `min_silence_ms`"},
      // Beyond the float range: the session would never detect speech.
      {{{"config", Json::array({600, 280, 12000, 300, true, true, 1e308})}},
       "invalid value: 1e+308 for `silero_threshold`, expected a 32-bit floating-point number"},
  };
  // In the array form the fields go by position, so three entries are too few and the seventh is
  // the threshold.
  for (const auto& b : bad) {
    auto r = call("vad_stream_start", b.args);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), testing::HasSubstr("`config`"));
    EXPECT_THAT(r.error(), testing::HasSubstr(b.part));
  }
  // The session was flushed long ago, yet the error names maxEndMs: arguments are checked before
  // the session is looked up.
  auto neg = call("vad_stream_flush", {{"sessionId", id}, {"maxEndMs", -5}});
  ASSERT_FALSE(neg.ok());
  EXPECT_THAT(neg.error(), testing::HasSubstr("maxEndMs"));

  // The array form opens a session too; cancelling it removes it.
  auto arr = call("vad_stream_start", {{"config", Json::array({1000, 250, 15000, 250, true})}});
  // Five entries are enough; the two left off are use_silero and silero_threshold.
  ASSERT_TRUE(arr.ok()) << arr.error();
  std::string id2 = (*arr)["session_id"];
  ASSERT_TRUE(call("vad_stream_cancel", {{"sessionId", id2}}).ok());
  EXPECT_FALSE(call("vad_stream_flush", {{"sessionId", id2}}).ok());
}

TEST(VadStreamCommands, DefaultRecordGetsADetectorAndAShortPushExaminesNothing) {
  ScopedEnv env("SILERO_MODEL_PATH", kModel.c_str());
  auto started = call("vad_stream_start", Json::object());
  ASSERT_TRUE(started.ok()) << started.error();
  std::string id = (*started)["session_id"];
  // 500 samples do not fill one 512-sample window, so the detector has nothing to examine. The
  // buffer still counts them: 500 / 16 = 31.25, reported as 31 ms.
  auto push = call("vad_stream_push", {{"sessionId", id}, {"audioBase64", pcm_base64(std::vector<int16_t>(500, 0))}});
  ASSERT_TRUE(push.ok()) << push.error();
  EXPECT_EQ(push->dump(), R"({"closed_segments":[],"buffer_duration_ms":31,"has_pending_speech":false})");
  auto flushed = call("vad_stream_flush", {{"sessionId", id}, {"maxEndMs", 10}});
  ASSERT_TRUE(flushed.ok());
  EXPECT_EQ(flushed->dump(), R"({"remaining_segments":[],"total_speech_duration_ms":0})");
}

// ------------------------------------------------------------------ one-shot segmentation

TEST(VadSegmentAudio, SegmentsSpeechWithTheTailExtension) {
  TempDir dir;
  ScopedEnv env("SILERO_MODEL_PATH", kModel.c_str());
  // Speech, a long pause, speech running to the very end of the input.
  auto pcm = make_speech(dir, "0.5 'The first phrase is spoken here.' 2 'Then the second phrase follows.'");
  // The expected regions come from segmenting the same speech with 8000 zero samples (0.5 s)
  // appended. The second region may therefore end beyond n, which is why its reported end is
  // compared with n / 16.
  const uint64_t n = pcm.size();
  std::vector<int16_t> padded(pcm);
  padded.resize(n + 8000, 0);
  // At 16 samples per millisecond this means 3 windows or 1536 samples of padding, pieces of at
  // most 480000 samples, at least 8000 samples of speech, and 12800 samples of silence to close a
  // region.
  auto regions = vad_silero::run_silero_segmentation(padded, {3, 30000, 500, 800, 0.5f}, 16000);
  ASSERT_TRUE(regions.ok()) << regions.error();
  ASSERT_EQ(regions->size(), 2u);
  // Without this margin the 4800-sample extension would be cut at the input's end, and the PCM
  // slice below would run past the end of pcm.
  ASSERT_LT((*regions)[0].end + 4800, n);  // the first ends well before the input's end

  for (bool opus : {true, false}) {
    SCOPED_TRACE(opus);
    auto a = call("vad_segment_audio", {{"audioBase64", pcm_base64(pcm)}, {"enableOpus", opus}});
    ASSERT_TRUE(a.ok()) << a.error();
    const Json& segs = (*a)["segments"];
    ASSERT_EQ(segs.size(), 2u);
    // One-shot segments count from 0, those of a stream from 1.
    EXPECT_EQ(segs[0]["seq"], 0);
    EXPECT_EQ(segs[1]["seq"], 1);
    EXPECT_EQ(segs[0]["start_ms"], (*regions)[0].start / 16);
    // A region ending at sample 40000, for example, is reported as ending at 44800 / 16 = 2800 ms
    // instead of 2500.
    EXPECT_EQ(segs[0]["end_ms"], ((*regions)[0].end + 4800) / 16);  // 300 ms more
    EXPECT_EQ(segs[1]["end_ms"], n / 16);                           // cut at the input's end
    EXPECT_EQ((*a)["total_duration_ms"], n / 16);
    // The speech duration is the sum of the reported lengths, so it includes the tail extensions.
    uint64_t speech = 0;
    for (const auto& s : segs) speech += s["end_ms"].get<uint64_t>() - s["start_ms"].get<uint64_t>();
    EXPECT_EQ((*a)["speech_duration_ms"], speech);
    auto bytes = lib::base64_decode(segs[0]["audio_base64"].get<std::string>());
    ASSERT_TRUE(bytes.ok());
    if (opus) {
      EXPECT_EQ(segs[0]["audio_format"], "audio_ogg_opus");
      auto d = ffmpeg_decode(dir, *bytes, "oneshot");
      EXPECT_EQ(d.status, 0);
      uint64_t cut = std::min<uint64_t>((*regions)[0].end + 4800, n) - (*regions)[0].start;
      // Opus is lossy, so only the decoded length is compared, to within 320 samples or 20 ms. The
      // PCM branch compares every sample.
      EXPECT_NEAR(static_cast<double>(d.samples), static_cast<double>(cut), 320);
    } else {
      EXPECT_EQ(segs[0]["audio_format"], "pcm_s16le");
      std::vector<int16_t> slice(pcm.begin() + (*regions)[0].start, pcm.begin() + ((*regions)[0].end + 4800));
      EXPECT_EQ(vad_silero::pcm_from_le_bytes(*bytes), slice);
    }
  }
}

TEST(VadSegmentAudio, InputErrorsAndEmptyInput) {
  ScopedEnv env("SILERO_MODEL_PATH", kModel.c_str());
  auto a = call("vad_segment_audio", {{"audioBase64", ""}, {"enableOpus", true}});
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->dump(), R"({"segments":[],"total_duration_ms":0,"speech_duration_ms":0})");
  // These characters are outside the Base64 alphabet.
  a = call("vad_segment_audio", {{"audioBase64", "####"}, {"enableOpus", true}});
  ASSERT_FALSE(a.ok());
  EXPECT_THAT(a.error(), testing::StartsWith("Base64 解码失败: "));
  a = call("vad_segment_audio", {{"audioBase64", "AAEC"}, {"enableOpus", false}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "无效的 PCM 数据：字节数必须为偶数");
  // enableOpus has no default: leaving it out is an error that names it.
  a = call("vad_segment_audio", {{"audioBase64", ""}});
  ASSERT_FALSE(a.ok());
  EXPECT_THAT(a.error(), testing::HasSubstr("enableOpus"));
}

// ------------------------------------------------------------------ a dictation through the CLI

namespace {

// `sorvanel-cli serve` as a child process spoken to line by line.
class ServeProcess {
 public:
  // Joins the child's stdin and stdout to two pipes. The child also closes the parent's ends: if
  // it kept the write end of its own stdin, it would never see end of input when finish closes the
  // parent's side. If a pipe cannot be made, pid_ stays -1 and finish returns -1.
  ServeProcess(const fs::path& data_home, const char* model_path_env) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      // Relative model paths are searched from this folder. The child leaves through _exit so that
      // it does not run the test program's exit handlers; 126 stands for a failed chdir and 127
      // for a failed exec.
      if (::chdir(data_home.c_str()) != 0) ::_exit(126);
      // A null argument removes even an inherited variable, so the program has to search for the
      // model itself.
      if (model_path_env) ::setenv("SILERO_MODEL_PATH", model_path_env, 1);
      else ::unsetenv("SILERO_MODEL_PATH");
      ::execl(kCli.c_str(), kCli.c_str(), "serve", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has just closed the child's ends. Had it kept the write end of the output pipe,
    // request would wait forever instead of reaching EOF once the child is gone.
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~ServeProcess() {
    // After an explicit finish pid_ is 0 and nothing is repeated; otherwise the child is ended
    // here and must exit with 0.
    if (pid_ > 0) {
      EXPECT_EQ(finish(), 0);
    }
  }

  // Sends one request and reads lines until its answer (events are skipped).
  Json request(const std::string& id, const std::string& cmd, Json args) {
    std::string line = Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
    std::fputs(line.c_str(), to_);
    // A stream over a pipe is fully buffered; without the flush the request could stay here while
    // both processes wait for each other.
    std::fflush(to_);
    std::string buf;
    int c;
    while ((c = std::fgetc(from_)) != EOF) {
      if (c != '\n') {
        buf.push_back(static_cast<char>(c));
        continue;
      }
      auto j = Json::parse(buf);
      buf.clear();
      // Lines with another id or none are dropped, so requests must be sent one at a time.
      if (j.contains("id") && j["id"] == id) return j;
    }
    // This object has no "ok" key, so callers that check for it fail and print this text.
    return Json{{"err", "the CLI closed its output"}};
  }

  // Closing the child's stdin is what tells it to end, so this has to come before waitpid, which
  // would otherwise block. Returns the exit code, or -1 if no child is running or it ended by a
  // signal.
  int finish() {
    if (pid_ <= 0) return -1;
    if (to_) std::fclose(to_);
    to_ = nullptr;
    if (from_) std::fclose(from_);
    from_ = nullptr;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // -1 before a successful fork, the child's id while it runs, 0 once it has been waited for.
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace

TEST(VadStreamServe, TwoPhrasesInTwoHundredMillisecondPushesGiveTwoWholeOpusSegments) {
  ASSERT_TRUE(fs::exists(kCli)) << "build the sorvanel-cli target first: " << kCli;
  TempDir dir;
  // The 1.5 s pause is longer than the 1000 ms of silence in kPageConfig, so the first phrase can
  // close during the stream. The final 0.8 s is shorter, which leaves the second phrase to the
  // flush.
  auto pcm = make_speech(dir, "1 'The first phrase is spoken here.' 1.5 'Then the second phrase follows.' 0.8");
  auto phrases = loud_spans(pcm);
  ASSERT_EQ(phrases.size(), 2u);

  // The model is found beside the executable, as the program finds it, ahead of a broken one
  // under the working folder.
  fs::create_directories(dir / "models");
  testing_support::write_file(dir / "models" / "silero_vad.onnx", "not a model");
  // Both the working folder and the data folder are the one holding the junk model, so choosing
  // that file would make the status below report a failure.
  ServeProcess cli(dir.path(), nullptr);
  auto status = cli.request("status", "get_vad_model_status", Json::object());
  EXPECT_EQ(status["ok"].dump(), R"j({"available":true,"info":"Silero VAD (ONNX Runtime)"})j");
  auto start = cli.request("start", "vad_stream_start", {{"config", kPageConfig}});
  ASSERT_TRUE(start.contains("ok")) << start.dump();
  std::string id = start["ok"]["session_id"];

  std::vector<Json> segments;
  std::vector<std::size_t> closed_at;  // the push (in 200 ms steps) that closed each segment
  for (std::size_t off = 0, k = 0; off < pcm.size(); off += 3200, ++k) {
    std::vector<int16_t> chunk(pcm.begin() + off, pcm.begin() + std::min(pcm.size(), off + 3200));
    auto a = cli.request("push" + std::to_string(k), "vad_stream_push",
                         {{"sessionId", id}, {"audioBase64", pcm_base64(chunk)}});
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    // The duration covers everything pushed so far, including audio already returned in closed
    // segments: after three full pushes it is 9600 / 16 = 600 ms.
    EXPECT_EQ(a["ok"]["buffer_duration_ms"], std::min(pcm.size(), off + 3200) / 16);
    for (const auto& s : a["ok"]["closed_segments"]) {
      segments.push_back(s);
      // Stored as the sample position where the push ends, not as its index, so it can be compared
      // with the spans from loud_spans.
      closed_at.push_back(off + 3200);
    }
  }
  auto flush = cli.request("flush", "vad_stream_flush", {{"sessionId", id}});
  ASSERT_TRUE(flush.contains("ok")) << flush.dump();
  // Segments from the flush get no entry in closed_at, which may therefore be shorter than
  // segments.
  for (const auto& s : flush["ok"]["remaining_segments"]) segments.push_back(s);
  auto cancel = cli.request("cancel", "vad_stream_cancel", {{"sessionId", id}});
  EXPECT_TRUE(cancel["ok"].is_null()) << cancel.dump();
  EXPECT_EQ(cli.finish(), 0);

  ASSERT_EQ(segments.size(), 2u);
  // The first phrase came back while the second was still being spoken.
  ASSERT_FALSE(closed_at.empty());
  EXPECT_LT(closed_at[0], phrases[1].second);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Json& s = segments[i];
    // The numbering runs on from the pushes into the flush.
    EXPECT_EQ(s["seq"], i + 1);
    EXPECT_EQ(s["audio_format"], "audio_ogg_opus");
    uint64_t start_ms = s["start_ms"], end_ms = s["end_ms"];
    // Each segment must enclose the whole loud span of its phrase; the spans are in samples, hence
    // the division by 16.
    EXPECT_LE(start_ms, phrases[i].first / 16);
    EXPECT_GE(end_ms, phrases[i].second / 16);
    auto ogg = lib::base64_decode(s["audio_base64"].get<std::string>());
    ASSERT_TRUE(ogg.ok());
    auto d = ffmpeg_decode(dir, *ogg, "segment" + std::to_string(i));
    EXPECT_EQ(d.status, 0);
    EXPECT_NEAR(static_cast<double>(d.samples), static_cast<double>((end_ms - start_ms) * 16), 320);
  }
  // Padding is added to the segments, but it must not make them overlap.
  EXPECT_LE(segments[0]["end_ms"].get<uint64_t>(), segments[1]["start_ms"].get<uint64_t>());
}

TEST(VadStreamServe, ModelStatusWithoutTheModel) {
  ASSERT_TRUE(fs::exists(kCli)) << "build the sorvanel-cli target first: " << kCli;
  TempDir dir;
  // The variable takes precedence even when its file is missing: the model beside the executable,
  // which the previous test relies on, is not used instead.
  ServeProcess cli(dir.path(), "/nowhere/silero_vad.onnx");
  auto a = cli.request("1", "get_vad_model_status", Json::object());
  EXPECT_EQ(a["ok"].dump(),
            R"({"available":false,"info":"VAD 初始化失败: 读取模型文件失败: No such file or directory"})");
}
