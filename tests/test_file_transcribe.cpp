// The media-file commands through their handlers and through the command-line driver, on files
// made with ffmpeg's lavfi sources.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <thread>

#include "commands/file_transcribe.h"
#include "core/audio_extract/process.h"
#include "fixtures/media/media_fixtures.h"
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

namespace {

// These messages are compared in full, blank lines and install command included, so rewording one
// in the commands breaks the tests that use it.
const std::string kInstallHint = "需要安装 FFmpeg 才能处理此文件格式。\n\n请使用以下命令安装：\nsudo apt install ffmpeg";
const std::string kNoAudio = "该文件没有音频轨道，无法进行语音转录。\n\n请选择包含音频的文件。";
const std::string kCorrupt = "文件格式损坏或不支持，无法提取音频。\n\n请尝试使用其他播放器确认文件是否正常。";

// A bad base64 string is recorded as a failure but does not stop the test; the caller gets an
// empty string, so it must check the length before it indexes into the result.
std::string decode(const Json& base64) {
  auto bytes = lib::base64_decode(base64.get<std::string>());
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The get_file_media_info answer a file should get, from ffprobe's own duration text and the size.
std::string expected_media_info(const fs::path& file, const std::string& codec, bool video) {
  // The record is joined by hand rather than built as a Json object, so comparing it with a dump
  // also pins the alphabetical key order and the number formatting.
  std::string duration = probe_duration_text(file);
  double secs = std::stod(duration);
  uint64_t size = fs::file_size(file);
  // The cast cuts the fraction off: 12.3456 s is 12345.6 ms and becomes 12345. The seconds go
  // through Json so that they are printed by the same rules as in the answer.
  return "{\"audioCodec\":\"" + codec + "\",\"durationMs\":" + std::to_string(static_cast<uint64_t>(secs * 1000)) +
         ",\"durationSecs\":" + Json(secs).dump() + ",\"fileSizeBytes\":" + std::to_string(size) +
         ",\"fileSizeMb\":" + Json(static_cast<double>(size) / 1048576.0).dump() +
         ",\"hasAudio\":true,\"hasVideo\":" + (video ? "true" : "false") + "}";
}

// Adds only the renaming helper; the folders, the generated media and the leftovers() check come
// from MediaTest and are shared by the direct tests and the command-line ones.
class FileCommands : public MediaTest {
 protected:
  // A copy of a fixture under another name, in this test's own folder.
  fs::path copy_as(const fs::path& from, const std::string& name) {
    // Without an overwrite option copy_file throws when the target exists, so each name can be
    // used once per test.
    fs::copy_file(from, work_ / name);
    return work_ / name;
  }
};

// ---- media information

TEST_F(FileCommands, MediaInfoOfMp3AndMp4IsTheExactSortedRecord) {
  auto mp3 = commands::get_file_media_info(media_.tone_mp3.string());
  ASSERT_TRUE(mp3.ok()) << mp3.error();
  EXPECT_EQ(mp3->dump(), expected_media_info(media_.tone_mp3, "mp3", false));
  // The exact comparison takes its duration from ffprobe too, so this line checks separately that
  // the length is near the expected 2.5 s. The margin is there because an MP3 is made of whole
  // frames.
  EXPECT_NEAR((*mp3)["durationSecs"].get<double>(), 2.5, 0.1);

  auto mp4 = commands::get_file_media_info(media_.clip_mp4.string());
  ASSERT_TRUE(mp4.ok()) << mp4.error();
  EXPECT_EQ(mp4->dump(), expected_media_info(media_.clip_mp4, "aac", true));

  // A video without sound is a valid answer here, with a null codec, although the compressed
  // extraction refuses the same file.
  auto silent = commands::get_file_media_info(media_.silent_mp4.string());
  ASSERT_TRUE(silent.ok()) << silent.error();
  EXPECT_EQ((*silent)["audioCodec"], nullptr);
  EXPECT_EQ((*silent)["hasAudio"], false);
  EXPECT_EQ((*silent)["hasVideo"], true);
}

TEST_F(FileCommands, MediaInfoDurationsFromTheProbe) {
  // PATH is replaced by a folder with ffmpeg and a fake probe, which answers with the file named
  // in FAKE_PROBE_OUT. That gives durations no generated media file could have.
  ScopedEnv path("PATH", tool_folder(bin_.path(), {"ffmpeg"}, true).string());
  fs::path answer = bin_ / "answer.json";
  ScopedEnv out("FAKE_PROBE_OUT", answer.string());
  // Milliseconds are cut and clamped into the unsigned 64-bit range: 0.0019 s is 1.9 ms and gives
  // 1, -3.5 gives 0, and 1e30 or infinity gives 2^64 - 1. NaN and a missing duration give 0. The
  // seconds keep the probed value, but JSON has no infinity or NaN, so those two are dumped as
  // null.
  struct Case {
    const char* duration;  // the "format" object's members
    const char* ms;
    const char* secs;
  } cases[] = {
      {R"("duration":"12.480000")", "12480", "12.48"}, {"", "0", "0.0"},
      {R"("duration":"0.0019")", "1", "0.0019"},      {R"("duration":"-3.5")", "0", "-3.5"},
      {R"("duration":"1e30")", "18446744073709551615", "1e+30"}, {R"("duration":"inf")", "18446744073709551615", "null"},
      {R"("duration":"NaN")", "0", "null"},
  };
  for (const auto& c : cases) {
    // The variable names the file, not its content, so rewriting the file before each call is
    // enough to change the next answer.
    testing_support::write_file(answer, std::string(R"({"format":{)") + c.duration +
                                            R"(},"streams":[{"codec_type":"audio","codec_name":"mp3"}]})");
    auto r = commands::get_file_media_info(media_.tone_mp3.string());
    ASSERT_TRUE(r.ok()) << r.error();
    // Comparing dumped text tells null from a number and keeps every digit of
    // 18446744073709551615, which a double cannot hold.
    EXPECT_EQ((*r)["durationMs"].dump(), c.ms) << c.duration;
    EXPECT_EQ((*r)["durationSecs"].dump(), c.secs) << c.duration;
  }
}

TEST_F(FileCommands, MediaInfoFailures) {
  EXPECT_EQ(commands::get_file_media_info("no/such file.mp3").error(), "文件不存在: no/such file.mp3");
  // The folder holds ffmpeg but no probe. Media information is read through the probe, so the
  // not-installed message is expected although ffmpeg itself can be found.
  ScopedEnv path("PATH", tool_folder(bin_.path(), {"ffmpeg"}, false).string());
  EXPECT_EQ(commands::get_file_media_info(media_.tone_mp3.string()).error(), "FFmpeg 未安装或不在 PATH 中");
}

TEST_F(FileCommands, SupportedFormatsAndNames) {
  auto formats = commands::get_supported_formats();
  ASSERT_TRUE(formats.ok());
  // The dump is compared as text, so the order of the extensions within each list counts as well
  // as their presence.
  EXPECT_EQ(formats->dump(), R"({"audio":["mp3","wav","m4a","flac","ogg","aac","wma"],)"
                             R"("video":["mp4","mkv","avi","mov","webm","wmv","flv"]})");
  // Neither path exists: the answer depends on the extension alone, upper case is accepted, and a
  // name without an extension is refused.
  EXPECT_TRUE(commands::is_supported_media_file("/nowhere/Clip.MOV"));
  EXPECT_FALSE(commands::is_supported_media_file("/nowhere/notes"));
}

// ---- compressed extraction

TEST_F(FileCommands, CompressedMp3IsA16kMonoOggOpusFileAndNothingIsLeftBehind) {
  auto r = commands::extract_audio_compressed(media_.tone_mp3.string());
  ASSERT_TRUE(r.ok()) << r.error();
  // These keys are not alphabetical, so the record must keep the order in which it was filled,
  // unlike the sorted media information.
  EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"audioBase64", "format", "durationMs", "isVideo",
                                                   "sourceFilename", "compressedSizeKb", "extractLatencyMs"}));
  EXPECT_EQ((*r)["format"], "audio_ogg_opus");
  // The duration is that of the source file, cut to whole milliseconds, not the length of the Opus
  // output.
  EXPECT_EQ((*r)["durationMs"], static_cast<uint64_t>(std::stod(probe_duration_text(media_.tone_mp3)) * 1000));
  EXPECT_EQ((*r)["isVideo"], false);
  EXPECT_EQ((*r)["sourceFilename"], "tone.mp3");
  // The latency changes from run to run, so only its type can be checked.
  EXPECT_TRUE((*r)["extractLatencyMs"].is_number_unsigned());

  std::string ogg = decode((*r)["audioBase64"]);
  // The size counts the decoded Ogg bytes, not the base64 text, which is about a third longer.
  EXPECT_DOUBLE_EQ((*r)["compressedSizeKb"].get<double>(), static_cast<double>(ogg.size()) / 1024.0);
  EXPECT_TRUE(leftovers().empty());

  // Guards the fixed offsets below: substr(28) would throw on a shorter string, and the rate is
  // read from bytes 40 to 43.
  ASSERT_GT(ogg.size(), 48u);
  EXPECT_EQ(ogg.substr(0, 4), "OggS");
  // The first Ogg page has a 27-byte header and one segment length byte, so its packet starts at
  // byte 28. The input rate sits 12 bytes into that packet, at byte 40.
  EXPECT_EQ(ogg.substr(28, 8), "OpusHead");
  // The stream's own input rate; ffprobe reports every Opus stream at its 48 kHz decoding rate.
  uint32_t input_rate = static_cast<uint8_t>(ogg[40]) | static_cast<uint8_t>(ogg[41]) << 8 |
                        static_cast<uint8_t>(ogg[42]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(ogg[43])) << 24;
  // The rate is stored low byte first, so 16000 (0x3E80) appears as 80 3E 00 00: 0x80 + (0x3E <<
  // 8) = 128 + 15872.
  EXPECT_EQ(input_rate, 16000u);
  fs::path file = work_ / "out.ogg";
  testing_support::write_file(file, ogg);
  EXPECT_EQ(probe_stream_entry(file, "codec_name,channels"), "opus,1");
  EXPECT_NEAR(std::stod(probe_duration_text(file)), 2.5, 0.1);
}

TEST_F(FileCommands, CompressedVideoWithAndWithoutSound) {
  // The upper-case copy shows that the extension is matched without regard to case while the name
  // is reported as it was given.
  auto clip = commands::extract_audio_compressed(copy_as(media_.clip_mp4, "CLIP.MP4").string());
  ASSERT_TRUE(clip.ok()) << clip.error();
  EXPECT_EQ((*clip)["isVideo"], true);
  EXPECT_EQ((*clip)["sourceFilename"], "CLIP.MP4");

  // Both names end in .mp4 and pass the extension check, so these failures come from the content,
  // and each cause has its own message for the user.
  EXPECT_EQ(commands::extract_audio_compressed(media_.silent_mp4.string()).error(), kNoAudio);
  EXPECT_EQ(commands::extract_audio_compressed(media_.corrupt_mp4.string()).error(), kCorrupt);
  EXPECT_TRUE(leftovers().empty());  // failed calls leave nothing either
}

TEST_F(FileCommands, ExtractionRefusesBeforeAnyToolRuns) {
  // Both files have to exist, otherwise the missing-file answer would come back instead of the one
  // about the format.
  testing_support::write_file(work_ / "notes.TXT", "x");
  testing_support::write_file(work_ / "noext", "x");
  // No tool on PATH at all: these answers must come before any is needed.
  ScopedEnv path("PATH", tool_folder(bin_.path(), {}, false).string());
  // The three commands share one signature, so one loop holds them to the same checks with the
  // same wording.
  for (auto* command : {&commands::extract_audio_compressed, &commands::extract_audio_for_cloud,
                        &commands::extract_audio_with_vad}) {
    EXPECT_EQ(command("/no/such/song.mp3").error(), "文件不存在: /no/such/song.mp3");
    // The extension is quoted in the case the user typed, and a file without one gets a fixed word
    // in its place.
    EXPECT_EQ(command((work_ / "notes.TXT").string()).error(), "不支持的文件格式: TXT");
    EXPECT_EQ(command((work_ / "noext").string()).error(), "不支持的文件格式: 未知");
  }
}

TEST_F(FileCommands, WithoutFfmpegTheInstallHint) {
  // PATH is replaced rather than extended, so an ffmpeg installed on the machine cannot be found.
  ScopedEnv path("PATH", tool_folder(bin_.path(), {}, false).string());
  EXPECT_EQ(commands::extract_audio_compressed(media_.tone_mp3.string()).error(), kInstallHint);
  EXPECT_EQ(commands::extract_audio_for_cloud(media_.tone_mp3.string()).error(), kInstallHint);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(FileCommands, AFailedProbeOnlyLeavesTheDurationOut) {
  ScopedEnv path("PATH", tool_folder(bin_.path(), {"ffmpeg"}, true).string());
  // The fake probe now exits with 1. Compression itself needs only ffmpeg, so it still succeeds
  // and the duration is null instead of a guess.
  ScopedEnv rc("FAKE_PROBE_RC", "1");
  auto r = commands::extract_audio_compressed(media_.tone_mp3.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["durationMs"], nullptr);

  fs::path answer = bin_ / "answer.json";
  // An empty stream list must not be taken for a file without sound: the call is still expected to
  // succeed, with 12.3456 s cut to 12345 ms.
  testing_support::write_file(answer, R"({"format":{"duration":"12.3456"},"streams":[]})");
  ScopedEnv out("FAKE_PROBE_OUT", answer.string());
  // This setting is made while the earlier FAKE_PROBE_RC is still alive and overrides it for the
  // rest of the test.
  ScopedEnv ok("FAKE_PROBE_RC", "0");
  auto probed = commands::extract_audio_compressed(media_.tone_mp3.string());
  ASSERT_TRUE(probed.ok()) << probed.error();
  EXPECT_EQ((*probed)["durationMs"], 12345);
}

TEST_F(FileCommands, OverlappingCompressedCallsKeepTheirOwnFiles) {
  // The two inputs must differ in length by clearly more than the 0.1 s tolerance, or output
  // swapped between the threads would go unnoticed.
  const fs::path inputs[2] = {media_.tone_mp3, media_.short_mp3};
  // Each thread writes only its own row and the main thread reads after the joins, so no lock is
  // needed.
  std::string outputs[2][3];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop changes it while the thread runs. The arrays
    // are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        auto r = commands::extract_audio_compressed(inputs[i].string());
        // A failed call is kept as text, so the main thread finds something that is not an Ogg
        // file when it checks this round.
        outputs[i][round] = r.ok() ? decode((*r)["audioBase64"]) : "error: " + r.error();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    double expected = std::stod(probe_duration_text(inputs[i]));
    for (int round = 0; round < 3; ++round) {
      fs::path file = work_ / ("out" + std::to_string(i) + std::to_string(round) + ".ogg");
      testing_support::write_file(file, outputs[i][round]);
      EXPECT_NEAR(std::stod(probe_duration_text(file)), expected, 0.1) << inputs[i] << " round " << round;
    }
  }
  EXPECT_TRUE(leftovers().empty());
}

// ---- WAV for the cloud

TEST_F(FileCommands, ForCloudConvertsToATemporaryWavOrUsesA16kMonoWavInPlace) {
  auto mp3 = commands::extract_audio_for_cloud(media_.tone_mp3.string());
  ASSERT_TRUE(mp3.ok()) << mp3.error();
  // Compared with the compressed answer, this one has neither a format nor a compressed size.
  EXPECT_EQ(keys_of(*mp3),
            (std::vector<std::string>{"audioBase64", "durationMs", "isVideo", "sourceFilename", "extractLatencyMs"}));
  std::string wav = decode((*mp3)["audioBase64"]);
  fs::path file = work_ / "out.wav";
  testing_support::write_file(file, wav);
  // This is the form a WAV must already have to be used in place: 16-bit PCM, 16 kHz, one channel.
  EXPECT_EQ(probe_stream_entry(file, "codec_name,sample_rate,channels"), "pcm_s16le,16000,1");
  EXPECT_TRUE(leftovers().empty());

  auto in_place = commands::extract_audio_for_cloud(media_.wav16k.string());
  ASSERT_TRUE(in_place.ok()) << in_place.error();
  // Byte equality shows that the file was sent as it is; a conversion could have rewritten its
  // header.
  EXPECT_EQ(decode((*in_place)["audioBase64"]), testing_support::read_file(media_.wav16k));
  // Cleaning up may delete only a WAV the command made itself, never the user's own file.
  EXPECT_TRUE(fs::exists(media_.wav16k));

  auto refused = commands::extract_audio_for_cloud(media_.corrupt_mp4.string());
  ASSERT_FALSE(refused.ok());
  // rfind with position 0 tests for a prefix. The search from position 1 then finds a second
  // label, which would appear if two layers each added their own.
  EXPECT_EQ(refused.error().rfind("音频提取失败: ", 0), 0u);
  EXPECT_EQ(refused.error().find("音频提取失败: ", 1), std::string::npos);  // the label once
  EXPECT_TRUE(leftovers().empty());
}

// ---- file names that look like options or protocols

TEST_F(FileCommands, HostileNamesAreHandledAsPlainFiles) {
  copy_as(media_.tone_mp3, "-i.mp3");
  copy_as(media_.tone_mp3, "concat:a.mp3");
  copy_as(media_.short_mp3, "a.mp3");  // what the concat protocol would read instead
  // The names have to reach the commands bare; with a folder in front, the leading dash and the
  // protocol prefix would lose their meaning.
  ScopedCwd cwd(work_.path());
  for (const char* name : {"-i.mp3", "concat:a.mp3"}) {
    auto info = commands::get_file_media_info(name);
    ASSERT_TRUE(info.ok()) << name << ": " << info.error();
    EXPECT_EQ((*info)["fileSizeBytes"], fs::file_size(media_.tone_mp3)) << name;
    // The length tells which file was opened: the concat protocol would have read the short a.mp3
    // instead of the 2.5 s tone.
    EXPECT_NEAR((*info)["durationSecs"].get<double>(), 2.5, 0.1) << name;
    auto compressed = commands::extract_audio_compressed(name);
    ASSERT_TRUE(compressed.ok()) << name << ": " << compressed.error();
    EXPECT_EQ((*compressed)["sourceFilename"], name);
    testing_support::write_file("out.ogg", decode((*compressed)["audioBase64"]));
    EXPECT_NEAR(std::stod(probe_duration_text(work_ / "out.ogg")), 2.5, 0.1) << name;
  }
}

// ffmpeg reading a FIFO never ends by itself: with the probe answering, each extraction fails
// at the conversion's time limit and leaves nothing behind.
TEST_F(FileCommands, ConversionThatNeverEndsFailsAtItsTimeLimit) {
  using namespace std::chrono_literals;
  // The unknown-length limit is 1 s while the computed one is 2 s, so the number in the message
  // also shows that the probed duration was used.
  ScopedToolTimeLimits limits(
      {.probe = 10s, .conversion_base = 1s, .conversion_per_media_second = 0.5, .conversion_unknown = 1s});
  ScopedEnv path("PATH", tool_folder(bin_.path(), {"ffmpeg"}, true).string());
  fs::path answer = bin_ / "answer.json";
  // The fake probe answers from this file because a real one would block on the FIFO just as
  // ffmpeg does.
  testing_support::write_file(answer, R"({"format":{"duration":"2.0"},"streams":[{"codec_type":"audio"}]})");
  ScopedEnv out("FAKE_PROBE_OUT", answer.string());
  fs::path fifo = work_ / "stalled.mp3";
  // No process opens the write end, so a reader waits already when opening it. The .mp3 name gets
  // it past the extension check.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const std::string timeout = "音频提取失败: FFmpeg 执行超时: 超过 2 秒未完成，已终止";  // 1 s + 2 s × 0.5
  struct Case {
    const char* what;
    commands::Answer (*command)(const std::string&);
  } cases[] = {
      {"compressed", commands::extract_audio_compressed},
      {"for cloud", commands::extract_audio_for_cloud},
      {"with vad", commands::extract_audio_with_vad},
      {"vad timestamps", commands::test_vad_timestamps},
  };
  // Each command waits out its own 2 s limit, so the loop takes about 8 s. All four must report
  // the timeout itself, not the message about a corrupt file.
  for (const auto& c : cases) {
    auto r = c.command(fifo.string());
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), timeout) << c.what;
  }
  EXPECT_TRUE(leftovers().empty());
}

// ---- through the command-line driver

class FileCommandsCli : public FileCommands {
 protected:
  void SetUp() override {
    FileCommands::SetUp();
    cli_ = fs::path(SORVANEL_BINARY_DIR) / "sorvanel-cli";
    // A skip here keeps the test body from running, but TearDown still runs, so it has to cope
    // with data_env_ never having been set.
    if (!fs::exists(cli_)) GTEST_SKIP() << "build sorvanel-cli first: " << cli_;
    // The driver inherits this environment, so its application data goes into the test's folder
    // and not into the user's.
    data_env_.emplace("XDG_DATA_HOME", (work_ / "data").string());
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the variable goes before the base class cleans up.
    data_env_.reset();
    FileCommands::TearDown();
  }
  // The arguments travel as one JSON string in the argument list. A failing command is not an
  // error here; the caller checks the exit code and the error text.
  ax::ProcessOutput call(const std::string& name, const Json& args) {
    return run({cli_.string(), "call", name, args.dump()});
  }
  fs::path cli_;
  std::optional<ScopedEnv> data_env_;
};

TEST_F(FileCommandsCli, StatusFormatsAndMediaInfo) {
  auto status = call("check_ffmpeg_status", Json::object());
  ASSERT_TRUE(status.success()) << status.err;
  // Only the first line of ffmpeg's version output is expected, dumped through Json so that any
  // quotes in it are escaped.
  auto version = ax::run_program({"ffmpeg", "-version"})->out;
  EXPECT_EQ(status.out, "{\"available\":true,\"version\":" + Json(version.substr(0, version.find('\n'))).dump() + "}\n");

  auto supported = call("check_file_format_supported", {{"filePath", "/nowhere/Clip.MOV"}});
  EXPECT_EQ(supported.out, "true\n");
  EXPECT_EQ(call("check_file_format_supported", {{"filePath", "notes"}}).out, "false\n");
  EXPECT_EQ(call("get_supported_formats", Json::object()).out,
            R"({"audio":["mp3","wav","m4a","flac","ogg","aac","wma"],"video":["mp4","mkv","avi","mov","webm","wmv","flv"]})"
            "\n");

  auto info = call("get_file_media_info", {{"filePath", media_.tone_mp3.string()}});
  ASSERT_TRUE(info.success()) << info.err;
  // The driver has to print the handler's record unchanged and add one newline, so the same
  // builder serves both tests.
  EXPECT_EQ(info.out, expected_media_info(media_.tone_mp3, "mp3", false) + "\n");
  auto missing = call("get_file_media_info", {{"filePath", "/no/such.mp3"}});
  // Errors go to standard error as the bare message and a newline, with exit code 1.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "文件不存在: /no/such.mp3\n");
}

TEST_F(FileCommandsCli, ExtractionAnswersAndErrors) {
  auto ok = call("extract_audio_compressed", {{"filePath", media_.tone_mp3.string()}});
  ASSERT_TRUE(ok.success()) << ok.err;
  // Parsing the whole output also shows that nothing but the record was printed, since text after
  // it would make the parse throw.
  auto answer = Json::parse(ok.out);
  EXPECT_EQ(decode(answer["audioBase64"]).substr(0, 4), "OggS");
  EXPECT_EQ(answer["sourceFilename"], "tone.mp3");
  EXPECT_TRUE(leftovers().empty());

  auto no_audio = call("extract_audio_compressed", {{"filePath", media_.silent_mp4.string()}});
  EXPECT_EQ(no_audio.exit_code, 1);
  EXPECT_EQ(no_audio.err, kNoAudio + "\n");

  // The child inherits the emptied PATH, yet it still starts because cli_ is a path and not a name
  // to be looked up.
  ScopedEnv path("PATH", tool_folder(bin_.path(), {}, false).string());
  auto status = call("check_ffmpeg_status", Json::object());
  // For the status command a missing ffmpeg is an ordinary answer with a null version, not an
  // error message.
  EXPECT_EQ(status.out, "{\"available\":false,\"version\":null}\n");
  auto no_ffmpeg = call("extract_audio_compressed", {{"filePath", media_.tone_mp3.string()}});
  EXPECT_EQ(no_ffmpeg.exit_code, 1);
  EXPECT_EQ(no_ffmpeg.err, kInstallHint + "\n");
}

}  // namespace
