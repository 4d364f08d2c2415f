// The media tool wrappers: names, the child-process runner, the WAV chunk reader, probing and
// conversion with the real ffmpeg/ffprobe (and stand-ins on PATH where the real tools cannot
// produce the answer).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <thread>

#include "core/audio_extract/media_tools.h"
#include "core/audio_extract/process.h"
#include "core/audio_extract/wav_reader.h"
#include "fixtures/media/media_fixtures.h"
#include "log_capture.h"
#include "test_support.h"

namespace ax = core::audio_extract;
namespace fs = std::filesystem;
using namespace media_fixtures;
using testing_support::ScopedCwd;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// Borrows the string's bytes, so the string must outlive the span; the tests keep each file in a
// named variable for that reason.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// ---- names

TEST(MediaNames, SupportedVideoAndWavByExtension) {
  // The extension comes from the last path component and is compared without regard to case. A
  // trailing slash or "/." is ignored, so "clip.mov/." is still a video, while "a.mp3/.." names no
  // file. A name whose only dot comes first, such as ".mp3", has no extension, and bytes that are
  // not UTF-8 match nothing.
  struct Case {
    const char* path;
    bool supported, video, wav;
  } cases[] = {
      {"Talk.MP3", true, false, false},  {"a.b.Mp4", true, true, false},     {"README", false, false, false},
      {"mp3", false, false, false},      {".mp3", false, false, false},      {"x.WEBM", true, true, false},
      {"x.ogg", true, false, false},     {"x.WAV", true, false, true},       {"dir.mp3/notes", false, false, false},
      {"/music/song.flac/", true, false, false}, {"clip.mov/.", true, true, false},
      {"a.mp3/..", false, false, false}, {"x.M\xE2\x84\xAAV", true, true, false},  // Kelvin sign lower-cases to k
      {"x.mp\xff", false, false, false}, {"Clip.MOV", true, true, false},    {"foo.", false, false, false},
  };
  // In this table a video or WAV name is also supported, and no name is both video and WAV.
  for (const auto& c : cases) {
    EXPECT_EQ(ax::is_supported_media_file(c.path), c.supported) << c.path;
    EXPECT_EQ(ax::is_video_file(c.path), c.video) << c.path;
    EXPECT_EQ(ax::is_wav_file(c.path), c.wav) << c.path;
  }
}

// These texts are shown to the user, so the original case is kept. A path without a usable UTF-8
// file name becomes "unknown". A missing extension and an empty one differ: "noext" gives the
// placeholder, "foo." gives an empty text.
TEST(MediaNames, FileNameAndExtensionForMessages) {
  EXPECT_EQ(ax::source_filename("/a/b/Song.MP3"), "Song.MP3");
  EXPECT_EQ(ax::source_filename("/"), "unknown");
  EXPECT_EQ(ax::source_filename("x/.."), "unknown");
  EXPECT_EQ(ax::source_filename("bad\xff.mp3"), "unknown");
  EXPECT_EQ(ax::extension_for_message("notes.TXT"), "TXT");
  EXPECT_EQ(ax::extension_for_message("noext"), "未知");
  EXPECT_EQ(ax::extension_for_message(".mp3"), "未知");
  EXPECT_EQ(ax::extension_for_message("foo."), "");
}

// Without the prefix and the absolute path, ffmpeg would take "-i.mp3" for an option and
// "concat:a.mp3" for its concat protocol. An absolute path just gains the prefix, and its space
// needs no quoting.
TEST(MediaNames, ToolArgumentIsAbsoluteBehindTheFileProtocol) {
  std::string cwd = fs::current_path().string();
  EXPECT_EQ(ax::tool_path_argument("-i.mp3"), "file:" + cwd + "/-i.mp3");
  EXPECT_EQ(ax::tool_path_argument("concat:a.mp3"), "file:" + cwd + "/concat:a.mp3");
  EXPECT_EQ(ax::tool_path_argument("/abs/x y.mp3"), "file:/abs/x y.mp3");
}

// ---- the child-process runner

TEST(RunProgram, CapturesBothStreamsWholeWithoutStalling) {
  // Two megabytes on each stream, interleaved: far more than a pipe holds.
  auto r = ax::run_program({"sh", "-c",
                            "i=0; while [ $i -lt 4 ]; do head -c 524288 /dev/zero; head -c 524288 /dev/zero >&2; "
                            "i=$((i+1)); done; exit 3"});
  // Four rounds of 524288 bytes make the 2097152 expected on each stream. A runner that read one
  // stream to its end before the other would leave the child blocked on the full pipe.
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->exited);
  // A non-zero exit is still an ok result; callers have to ask success() or look at the code.
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out.size(), 2097152u);
  EXPECT_EQ(r->err.size(), 2097152u);
}

// No shell stands between the runner and the program, so quotes, "$HOME" and ";" must arrive
// literally.
TEST(RunProgram, ArgumentsPassUnchangedAndStdinIsEmpty) {
  auto r = ax::run_program({"printf", "%s|%s", "a 'b' \"c\" $HOME", "; rm -rf x"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a 'b' \"c\" $HOME|; rm -rf x");
  auto cat = ax::run_program({"cat"});  // would wait forever on a connected stdin
  ASSERT_TRUE(cat.ok());
  EXPECT_TRUE(cat->success());
  EXPECT_EQ(cat->out, "");
}

TEST(RunProgram, MissingProgramIsNotFoundAndSignalIsNoSuccess) {
  // A program that cannot be found is an error of the call itself, comparable with std::errc,
  // unlike a program that ran and failed.
  auto r = ax::run_program({"sorvanel-no-such-tool-here"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
  // $$ is the shell's own pid, so the direct child dies by a signal. The result is ok but exited
  // is false, and the exit code is therefore not looked at.
  auto killed = ax::run_program({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(killed->exited);
  EXPECT_FALSE(killed->success());
}

// A tool that never ends is killed at its limit, whether it keeps its output open or not; one
// that ends in time is untouched.
TEST(RunProgram, TimeLimitKillsAToolThatDoesNotEnd) {
  using namespace std::chrono_literals;
  // exec turns the shell into sleep under the same pid, so the kill reaches the sleeper itself.
  // Without it, sleep could outlive the shell and keep the output pipe open.
  struct Case {
    std::vector<std::string> argv;
    bool timed_out;
    std::string out;
  } cases[] = {
      {{"sh", "-c", "echo started; exec sleep 30"}, true, "started\n"},
      {{"sh", "-c", "exec >&- 2>&-; exec sleep 30"}, true, ""},  // output closed, still running
      {{"sh", "-c", "echo quick"}, false, "quick\n"},
  };
  for (const auto& c : cases) {
    // The limit of 2 s lies far below the 30 s sleep. A timeout is still an ok result: timed_out
    // is set, success() is false, and what was written before the kill is kept.
    auto r = ax::run_program(c.argv, 2s);
    ASSERT_TRUE(r.ok()) << c.argv[2];
    EXPECT_EQ(r->timed_out, c.timed_out) << c.argv[2];
    EXPECT_EQ(r->success(), !c.timed_out) << c.argv[2];
    EXPECT_EQ(r->out, c.out) << c.argv[2];
  }
  EXPECT_EQ(ax::time_limit_text("ffprobe", 60s), "ffprobe 执行超时: 超过 60 秒未完成，已终止");
  // A part of a second is not cut off: 1500 ms is reported as 2 seconds, not 1.
  EXPECT_EQ(ax::time_limit_text("FFmpeg", 1500ms), "FFmpeg 执行超时: 超过 2 秒未完成，已终止");
}

// Conversions may run as long as the media plays, plus a fixed allowance.
TEST(ToolTimeLimits, ConversionScalesWithTheDuration) {
  using namespace std::chrono_literals;
  ax::ToolTimeLimits d;
  // Zero, negative, NaN and infinite durations all count as unknown and get the fixed limit
  // instead of entering the arithmetic.
  EXPECT_EQ(ax::conversion_time_limit(0), d.conversion_unknown);
  EXPECT_EQ(ax::conversion_time_limit(-5), d.conversion_unknown);
  EXPECT_EQ(ax::conversion_time_limit(std::numeric_limits<double>::quiet_NaN()), d.conversion_unknown);
  EXPECT_EQ(ax::conversion_time_limit(std::numeric_limits<double>::infinity()), d.conversion_unknown);
  // One hour of media gives 120 + 3600 = 3720 seconds.
  EXPECT_EQ(ax::conversion_time_limit(3600), 120s + 3600s);
  // The media part is capped at 24 * 365 = 8760 hours before the allowance is added, because 1e300
  // seconds would not fit an integer tick count.
  EXPECT_EQ(ax::conversion_time_limit(1e300), 120s + std::chrono::hours(24 * 365));  // no overflow
}

TEST(RunProgram, ManyAtOnceEachGetsItsOwnOutput) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element without a lock and no
  // reallocation moves the strings.
  std::vector<std::string> outs(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &outs] {
      // Each child turns 200000 zero bytes into its own letter, 'c' for i = 2, so output that
      // reached the wrong caller shows up at once. A failed run leaves its element empty and fails
      // the comparison below.
      auto r = ax::run_program({"sh", "-c", "head -c 200000 /dev/zero | tr '\\0' " + std::string(1, char('a' + i))});
      if (r.ok()) outs[i] = r->out;
    });
  }
  // The results may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(outs[i], std::string(200000, char('a' + i))) << i;
}

// ---- the WAV chunk reader

TEST(WavReader, FindsTheDataChunkPayload) {
  std::string pcm = ramp_pcm(100);
  // The explicit length 17 keeps the embedded zero bytes. RIFF pads odd chunks to an even size, so
  // the reader has to step over 8 + 18 = 26 bytes, not 25, to reach the next chunk header.
  std::string list = chunk("LIST", std::string("INFOISFT\x05\0\0\0abcde", 17));  // odd size: padded
  // Chunks around data must be skipped without leaking into the payload. In the case that runs
  // past the end, the size bytes are little-endian 0x2710, so 10000 bytes are announced and the
  // payload ends where the file does. A format tag of 0xFFFE is accepted when its extension names
  // PCM.
  struct Case {
    const char* what;
    std::string file;
    std::string payload;
  } cases[] = {
      {"canonical 44-byte header, no samples", wav16k(""), ""},
      {"canonical header with samples", wav16k(pcm), pcm},
      {"LIST chunk before data", wav16k(pcm, list), pcm},
      {"chunk after data is not samples", wav16k(pcm, "", chunk("LIST", "trailing")), pcm},
      {"data running past the end is cut at the end",
       riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + "data" + std::string("\x10\x27\0\0", 4) + pcm), pcm},
      {"extensible header naming PCM",
       riff(chunk("fmt ", fmt_body(0xFFFE, 1, 16000, 16) + std::string("\x16\0\x10\0\x04\0\0\0", 8) +
                              std::string("\x01\0\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71", 16)) +
            chunk("data", pcm)),
       pcm},
  };
  for (const auto& c : cases) {
    // A file without samples is a success with an empty payload, not an error.
    auto r = ax::find_wav_pcm(bytes_of(c.file));
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data()), r->size()), c.payload) << c.what;
  }
}

TEST(WavReader, RefusesShortMalformedAndNonPcm16Files) {
  using K = ax::WavError::Kind;
  std::string pcm = ramp_pcm(10);
  // The first file is one byte short of the canonical 44-byte header. An oversized chunk before
  // data is malformed, whereas an oversized data chunk is merely cut, as the test above shows. The
  // format must be known before data is met. The A-law case keeps 16 bits, so its format tag alone
  // has to refuse it, and a format chunk too short to describe the samples counts as not PCM16
  // rather than malformed.
  struct Case {
    const char* what;
    std::string file;
    K kind;
  } cases[] = {
      {"43 bytes", wav16k("").substr(0, 43), K::TooSmall},
      {"not RIFF", "RIFX" + wav16k(pcm).substr(4), K::Malformed},
      {"no data chunk", riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("LIST", std::string(40, 'x'))),
       K::Malformed},
      {"chunk before data runs past the end",
       riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + "LIST" + std::string("\xff\xff\xff\xff", 4) + chunk("data", pcm)),
       K::Malformed},
      {"data before fmt", riff(chunk("data", pcm) + chunk("fmt ", fmt_body(1, 1, 16000, 16))), K::Malformed},
      {"32-bit float", riff(chunk("fmt ", fmt_body(3, 1, 16000, 32)) + chunk("data", pcm)), K::NotPcm16},
      {"8-bit PCM", riff(chunk("fmt ", fmt_body(1, 1, 16000, 8)) + chunk("data", pcm)), K::NotPcm16},
      {"A-law", riff(chunk("fmt ", fmt_body(6, 1, 16000, 16)) + chunk("data", pcm)), K::NotPcm16},
      {"short fmt chunk", riff(chunk("fmt ", std::string(8, '\0')) + chunk("data", pcm)), K::NotPcm16},
  };
  for (const auto& c : cases) {
    auto r = ax::find_wav_pcm(bytes_of(c.file));
    // Stops the test on an unexpected success, since error() has a meaning only for a failed
    // result.
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().text;
  }
}

// ---- with the real tools

class MediaTools : public MediaTest {};

TEST_F(MediaTools, FfmpegAvailabilityAndVersion) {
  EXPECT_TRUE(ax::check_ffmpeg_available());
  auto version = ax::get_ffmpeg_version();
  ASSERT_TRUE(version.has_value());
  // The version is the first line of the tool's output, without its line break.
  EXPECT_EQ(version->rfind("ffmpeg version ", 0), 0u) << *version;
  EXPECT_EQ(version->find('\n'), std::string::npos);

  // From here on PATH names a folder made without tools, so the checks against the real ffmpeg
  // have to come first. It also shows that an earlier success is not remembered.
  ScopedEnv path("PATH", tool_folder(bin_.path() / "empty", {}, false).string());
  EXPECT_FALSE(ax::check_ffmpeg_available());
  EXPECT_FALSE(ax::get_ffmpeg_version().has_value());
}

TEST_F(MediaTools, ProbesAudioAndVideoFiles) {
  auto mp3 = ax::probe_media_info(media_.tone_mp3.string());
  ASSERT_TRUE(mp3.ok()) << mp3.error().text();
  EXPECT_EQ(mp3->audio_codec, "mp3");
  // MP3 holds whole frames, so the length is compared with a tolerance instead of exactly 2.5.
  EXPECT_NEAR(mp3->duration_secs, 2.5, 0.1);
  EXPECT_EQ(mp3->file_size_bytes, fs::file_size(media_.tone_mp3));
  EXPECT_TRUE(mp3->has_audio);
  EXPECT_FALSE(mp3->has_video);

  auto mp4 = ax::probe_media_info(media_.clip_mp4.string());
  ASSERT_TRUE(mp4.ok()) << mp4.error().text();
  EXPECT_EQ(mp4->audio_codec, "aac");
  EXPECT_TRUE(mp4->has_audio);
  EXPECT_TRUE(mp4->has_video);

  // A video without sound is a valid answer: the codec is absent rather than an empty text, and
  // has_audio is what callers can test.
  auto silent = ax::probe_media_info(media_.silent_mp4.string());
  ASSERT_TRUE(silent.ok()) << silent.error().text();
  EXPECT_FALSE(silent->audio_codec.has_value());
  EXPECT_FALSE(silent->has_audio);
  EXPECT_TRUE(silent->has_video);
}

TEST_F(MediaTools, ProbeFailures) {
  auto missing = ax::probe_media_info("/no/such/song.mp3");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "文件不存在: /no/such/song.mp3");

  auto corrupt = ax::probe_media_info(media_.corrupt_mp4.string());
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error().kind(), ax::AudioExtractError::Kind::ExtractionFailed);
  // Only the prefix is fixed; what follows depends on the tool.
  EXPECT_EQ(corrupt.error().text().rfind("音频提取失败: ", 0), 0u);

  // ffmpeg alone is not enough for probing: a missing ffprobe gives the same message as a missing
  // ffmpeg.
  ScopedEnv path("PATH", tool_folder(bin_.path() / "ffmpeg-only", {"ffmpeg"}, false).string());
  auto no_probe = ax::probe_media_info(media_.tone_mp3.string());
  ASSERT_FALSE(no_probe.ok());
  EXPECT_EQ(no_probe.error().text(), "FFmpeg 未安装或不在 PATH 中");
}

// The probe's JSON as the Part reads it, through a stand-in ffprobe.
TEST_F(MediaTools, ProbeReadsOnlyTheKeysItNeeds) {
  ScopedEnv path("PATH", tool_folder(bin_.path() / "fake", {"ffmpeg"}, true).string());
  fs::path answer = bin_.path() / "answer.json";
  ScopedEnv out("FAKE_PROBE_OUT", answer.string());
  // Missing or oddly typed keys are not errors; they leave the default. In the second row the
  // later audio stream has no codec name and the result has none either, so the last audio stream
  // decides. The duration counts only as text: the JSON number 12.5 and "N/A" both give 0, while
  // "+0.0019" is read.
  struct Case {
    const char* json;
    std::optional<std::string> codec;
    double duration;
    bool audio, video;
  } cases[] = {
      {R"({"format":{"duration":"12.480000"},"streams":[{"codec_type":"audio","codec_name":"mp3"}]})", "mp3", 12.48,
       true, false},
      {R"({"format":{},"streams":[{"codec_type":"audio","codec_name":"aac"},{"codec_type":"audio"}]})", std::nullopt,
       0, true, false},
      {R"({"format":{"duration":12.5},"streams":[{"codec_type":"video"},{"codec_type":7},{"codec_name":"x"}]})",
       std::nullopt, 0, false, true},
      {R"({"format":{"duration":"N/A"},"streams":{}})", std::nullopt, 0, false, false},
      {R"({"format":{"duration":"+0.0019"}})", std::nullopt, 0.0019, false, false},
  };
  for (const auto& c : cases) {
    testing_support::write_file(answer, c.json);
    auto r = ax::probe_media_info(media_.tone_mp3.string());
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().text();
    EXPECT_EQ(r->audio_codec, c.codec) << c.json;
    EXPECT_DOUBLE_EQ(r->duration_secs, c.duration) << c.json;
    EXPECT_EQ(r->has_audio, c.audio) << c.json;
    EXPECT_EQ(r->has_video, c.video) << c.json;
  }

  testing_support::write_file(answer, "not json");
  auto bad = ax::probe_media_info(media_.tone_mp3.string());
  ASSERT_FALSE(bad.ok());
  // What follows the prefix describes the parse failure and is left open here.
  EXPECT_EQ(bad.error().text().rfind("音频提取失败: 解析 ffprobe 输出失败: ", 0), 0u) << bad.error().text();

  // The answer file still holds "not json", yet the expected text is the tool's error output, so
  // the exit status has to be judged before the output is parsed.
  ScopedEnv rc("FAKE_PROBE_RC", "1");
  ScopedEnv err("FAKE_PROBE_ERR", "boom: bad file");
  auto failed = ax::probe_media_info(media_.tone_mp3.string());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "音频提取失败: boom: bad file");
}

TEST_F(MediaTools, HostileNamesAreProbedAsPlainFiles) {
  const TempDir& dir = work_;
  fs::copy_file(media_.tone_mp3, dir / "-i.mp3");
  fs::copy_file(media_.tone_mp3, dir / "concat:a.mp3");
  fs::copy_file(media_.short_mp3, dir / "a.mp3");  // what the concat protocol would read instead
  // The names are relative on purpose, which is what makes them look like an option and a
  // protocol; they need this working folder to be found.
  ScopedCwd cwd(dir.path());
  for (const char* name : {"-i.mp3", "concat:a.mp3"}) {
    auto r = ax::probe_media_info(name);
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().text();
    // The duration and the size both belong to the tone file, so opening a.mp3 through the concat
    // protocol would be noticed.
    EXPECT_NEAR(r->duration_secs, 2.5, 0.1) << name;
    EXPECT_EQ(r->file_size_bytes, fs::file_size(media_.tone_mp3)) << name;
    auto wav = ax::extract_audio_to_wav(name);
    ASSERT_TRUE(wav.ok()) << name << ": " << wav.error().text();
    std::string bytes = testing_support::read_file(wav->path());
    auto pcm = ax::find_wav_pcm(bytes_of(bytes));
    ASSERT_TRUE(pcm.ok()) << name;
    // 16000 samples of 2 bytes make 32000 bytes per second, so 2.5 s is about 80000 bytes, give or
    // take 1600.
    EXPECT_NEAR(static_cast<double>(pcm->size()) / 32000.0, 2.5, 0.05) << name;
  }
}

TEST_F(MediaTools, WavNeedsConversionUnlessAlready16kMonoPcm16) {
  // Rate, channel count and sample format must all fit for a file to be used as it is. A file that
  // ffprobe refuses is answered with "needs conversion" instead of an error.
  struct Case {
    fs::path file;
    bool needs;
  } cases[] = {
      {media_.wav16k, false}, {media_.wav44k, true},       {media_.wav16k_stereo, true},
      {media_.wav16k_float, true}, {media_.corrupt_mp4, true},  // ffprobe refuses it
  };
  for (const auto& c : cases) {
    auto r = ax::wav_needs_conversion(c.file.string());
    ASSERT_TRUE(r.ok()) << c.file << ": " << r.error().text();
    EXPECT_EQ(*r, c.needs) << c.file;
  }
  // A missing file is the exception: it is an error, not a request to convert.
  EXPECT_EQ(ax::wav_needs_conversion("/no/such.wav").error().text(), "文件不存在: /no/such.wav");

  // The rate must be a plain unsigned decimal text and the channel count the JSON integer 1.
  ScopedEnv path("PATH", tool_folder(bin_.path() / "fake", {"ffmpeg"}, true).string());
  fs::path answer = bin_.path() / "answer.json";
  ScopedEnv out("FAKE_PROBE_OUT", answer.string());
  // A leading plus sign is still accepted in the rate text. A rate given as a JSON number,
  // "16000.0", a channel count of 1.0, an empty stream list and unreadable output all lead to
  // conversion, so an answer in doubt costs a conversion rather than passing a wrong format on.
  struct Json {
    const char* json;
    bool needs;
  } answers[] = {
      {R"({"streams":[{"codec_name":"pcm_s16le","sample_rate":"16000","channels":1}]})", false},
      {R"({"streams":[{"codec_name":"pcm_s16le","sample_rate":"+16000","channels":1}]})", false},
      {R"({"streams":[{"codec_name":"pcm_s16le","sample_rate":16000,"channels":1}]})", true},
      {R"({"streams":[{"codec_name":"pcm_s16le","sample_rate":"16000.0","channels":1}]})", true},
      {R"({"streams":[{"codec_name":"pcm_s16le","sample_rate":"16000","channels":1.0}]})", true},
      {R"({"streams":[{"codec_name":"pcm_s16le","sample_rate":"16000","channels":2}]})", true},
      {R"({"streams":[]})", true},
      {"garbage", true},
  };
  for (const auto& a : answers) {
    testing_support::write_file(answer, a.json);
    auto r = ax::wav_needs_conversion(media_.wav16k.string());
    ASSERT_TRUE(r.ok()) << a.json;
    EXPECT_EQ(*r, a.needs) << a.json;
  }
}

TEST_F(MediaTools, ExtractionRefusals) {
  const TempDir& dir = work_;
  // The files really exist, so it is the format check that refuses them, and the message repeats
  // the extension in the case it was written.
  for (const char* name : {"song.txt", "SONG.TXT", "noext"}) testing_support::write_file(dir / name, "x");
  EXPECT_EQ(ax::extract_audio_to_wav((dir / "song.txt").string()).error().text(), "不支持的文件格式: txt");
  EXPECT_EQ(ax::extract_audio_to_wav((dir / "SONG.TXT").string()).error().text(), "不支持的文件格式: TXT");
  EXPECT_EQ(ax::extract_audio_to_wav((dir / "noext").string()).error().text(), "不支持的文件格式: 未知");
  EXPECT_EQ(ax::extract_audio_to_wav("song.mp3").error().text(), "文件不存在: song.mp3");

  ScopedEnv path("PATH", tool_folder(bin_.path() / "empty", {}, false).string());
  // The source exists and its format is supported, so the absent tool is the first thing left to
  // complain about.
  EXPECT_EQ(ax::extract_audio_to_wav(media_.tone_mp3.string()).error().text(), "FFmpeg 未安装或不在 PATH 中");
  // A missing file is refused before any tool is started.
  EXPECT_EQ(ax::extract_audio_to_wav("song.mp3").error().text(), "文件不存在: song.mp3");
  // No refusal above may leave a temporary folder behind.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(MediaTools, ExtractsToAPrivateTemporaryWav) {
  // The same source is extracted twice with both results alive, so neither the file nor its folder
  // may be shared between calls.
  auto a = ax::extract_audio_to_wav(media_.tone_mp3.string());
  auto b = ax::extract_audio_to_wav(media_.tone_mp3.string());
  ASSERT_TRUE(a.ok()) << a.error().text();
  ASSERT_TRUE(b.ok()) << b.error().text();
  EXPECT_NE(a->path(), b->path());
  EXPECT_NE(a->path().parent_path(), b->path().parent_path());
  // The layout is the temporary root, then one folder per call, then the WAV file.
  EXPECT_EQ(a->path().parent_path().parent_path(), tmp_.path());
  EXPECT_EQ(a->path().filename().string().rfind("sorvanel_audio_", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(a->path().parent_path().c_str(), &st), 0);
  // The mask keeps just the permission bits; 0700 lets nobody but the owner enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(probe_stream_entry(a->path(), "codec_name,sample_rate,channels"), "pcm_s16le,16000,1");
  std::string bytes = testing_support::read_file(a->path());
  auto pcm = ax::find_wav_pcm(bytes_of(bytes));
  ASSERT_TRUE(pcm.ok()) << pcm.error().text;
  EXPECT_NEAR(static_cast<double>(pcm->size()) / 32000.0, 2.5, 0.05);

  // remove() returns a value that tests false when it worked, and the private folder has to go
  // together with the file.
  EXPECT_FALSE(a->remove());
  EXPECT_FALSE(fs::exists(a->path().parent_path()));
  { auto moved = std::move(b).value(); }  // dropped: removed too
  // Moving the value out of b hands over the ownership, so the folder disappears at the closing
  // brace above although b itself is still in scope.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(MediaTools, FailedExtractionReportsAndLogsWhatFfmpegSaid) {
  // Has to be in place before the call, because the warning is logged during the extraction.
  testing_support::LogCapture logs;
  auto r = ax::extract_audio_to_wav(media_.corrupt_mp4.string());
  ASSERT_FALSE(r.ok());
  std::string text = r.error().text();
  ASSERT_EQ(text.rfind("音频提取失败: ", 0), 0u);
  // This wording comes from ffmpeg itself, which shows that its error output reaches the user's
  // message.
  EXPECT_NE(text.find("Invalid data found"), std::string::npos) << text;
  // The log must carry the same text as the error: the prefix is stripped by its byte length,
  // which is what strlen and substr both count in UTF-8, and the log's own prefix is put in front.
  EXPECT_THAT(logs->messages(spdlog::level::warn),
              testing::Contains("FFmpeg 错误输出: " + text.substr(strlen("音频提取失败: "))));
  EXPECT_TRUE(leftovers().empty());  // the private folder goes with the failed call
}

TEST_F(MediaTools, PrepareWavSourceUsesOnly16kMonoPcm16InPlace) {
  auto in_place = ax::prepare_wav_source(media_.wav16k.string());
  ASSERT_TRUE(in_place.ok()) << in_place.error().text();
  // A file already in the right format is handed back under its own path, with no temporary whose
  // end would delete anything.
  EXPECT_EQ(in_place->path, media_.wav16k);
  EXPECT_FALSE(in_place->temporary.has_value());

  // Each input needs converting for a different reason: compressed audio, another sample rate, and
  // floating-point samples.
  for (const auto& input : {media_.tone_mp3, media_.wav44k, media_.wav16k_float}) {
    auto converted = ax::prepare_wav_source(input.string());
    ASSERT_TRUE(converted.ok()) << input << ": " << converted.error().text();
    ASSERT_TRUE(converted->temporary.has_value()) << input;
    // The path points into the temporary, so it is usable only while the returned object lives;
    // each round's folder is removed when converted goes out of scope, which the check after the
    // loop relies on.
    EXPECT_EQ(converted->path, converted->temporary->path());
    EXPECT_EQ(probe_stream_entry(converted->path, "codec_name,sample_rate,channels"), "pcm_s16le,16000,1");
  }
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(fs::exists(media_.wav16k));
}

}  // namespace
