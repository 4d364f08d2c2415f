/*
 * Pins down the exact output of the small text helpers and of whole-file reading, mostly through
 * tables of inputs and expected results. Other code shows these texts to users or relies on their
 * strictness, so a changed character counts as a failure. The UTF-8 tests belong together:
 * decoding one character, checking validity and lossy replacement have to agree on where an
 * ill-formed sequence ends. The tests share no state, and the file test works in its own temporary
 * folder.
 */
#include <gtest/gtest.h>

#include "lib/base64.h"
#include "lib/error.h"
#include "lib/text.h"
#include "lib/uuid.h"
#include "platform/files.h"
#include "test_support.h"

#include <regex>

TEST(Quoted, EscapesQuotesBackslashesAndControlsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/home/u/录音.wav", "\"/home/u/录音.wav\""},
      {"C:\\Users\\a", "\"C:\\\\Users\\\\a\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\nb\tc", "\"a\\nb\\tc\""},
      {std::string("x\x01y"), "\"x\\u{1}y\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::quoted(c.in), c.out) << c.in;
}

// The unit is the largest that gives at least 1, and trailing zeros of the fraction are dropped:
// 1250 ms is "1.25s", 12500 µs is "12.5ms". Zero falls to nanoseconds. A fraction keeps all nine
// digits if it needs them.
TEST(FormatDuration, LargestUnitWithSignificantFraction) {
  using namespace std::chrono;
  EXPECT_EQ(lib::format_duration(microseconds(12500)), "12.5ms");
  EXPECT_EQ(lib::format_duration(milliseconds(1250)), "1.25s");
  EXPECT_EQ(lib::format_duration(seconds(3)), "3s");
  EXPECT_EQ(lib::format_duration(nanoseconds(150000)), "150µs");
  EXPECT_EQ(lib::format_duration(nanoseconds(1500)), "1.5µs");
  EXPECT_EQ(lib::format_duration(nanoseconds(999)), "999ns");
  EXPECT_EQ(lib::format_duration(nanoseconds(0)), "0ns");
  EXPECT_EQ(lib::format_duration(nanoseconds(1000000001)), "1.000000001s");
}

TEST(Base64, RoundTripsAndIsStrict) {
  // Lengths 0 to 6 meet each remainder modulo 3, and so each amount of padding, twice or more.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "你好"}) {
    auto enc = lib::base64_encode(s);
    auto dec = lib::base64_decode(enc);
    ASSERT_TRUE(dec.ok()) << enc;
    EXPECT_EQ(std::string(dec->begin(), dec->end()), s);
  }
  EXPECT_EQ(lib::base64_encode(std::string("foobar")), "Zm9vYmFy");
  EXPECT_EQ(lib::base64_encode(std::string("fo")), "Zm8=");
  // Rejects missing or misplaced padding, white space, the URL alphabet's "-" and "_", and
  // leftover bits that are not zero. "Zg==" is "f", but "Zh==" sets one of the four unused bits; a
  // lax decoder would take both for the same byte.
  for (const char* bad : {"Zm8", "Zg", "Zm9v\n", "Zm 8=", "Zm=8", "Zg=", "=Zg=", "Zh==", "Zm9=", "Z===", "Zm-8", "Zm_8"})
    EXPECT_FALSE(lib::base64_decode(bad).ok()) << bad;
}

TEST(ChainedError, TextIsOuterMessageAndDescriptionWalksTheChain) {
  lib::ChainedError inner("permission denied");
  // Each context() wraps what was there before, so the message added last is the outermost and
  // comes first in the description.
  auto outer = inner.context("无法打开数据库").context("数据库初始化失败");
  EXPECT_EQ(outer.message(), "数据库初始化失败");
  EXPECT_EQ(outer.full_description(), "数据库初始化失败: 无法打开数据库: permission denied");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "无法打开数据库");
}

TEST(Uuid, VersionFourTextForm) {
  // The third group starts with the version digit 4, and the fourth with 8, 9, a or b for the
  // variant.
  std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto a = lib::new_uuid_v4(), b = lib::new_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
}

TEST(Utf8, ValidityAndPrefix) {
  EXPECT_TRUE(lib::is_valid_utf8("abc你好"));
  EXPECT_FALSE(lib::is_valid_utf8("\xff"));
  // The first two of the three bytes of "你".
  EXPECT_FALSE(lib::is_valid_utf8("\xe4\xbd"));
  EXPECT_FALSE(lib::is_valid_utf8("\xc0\x80"));  // overlong
  // The limit counts characters, not bytes: two characters here are six bytes. A limit beyond the
  // end gives the whole text.
  EXPECT_EQ(lib::utf8_prefix("你好世界", 2), "你好");
  EXPECT_EQ(lib::utf8_prefix("ab", 5), "ab");
}

TEST(Utf8, DecodesOneCharacterOrTheBytesOneMarkStandsFor) {
  struct Case {
    std::string in;
    char32_t code_point;
    // The number of bytes to step over, for bad input too: "\xE4\xB8x" gives 2, so decoding goes
    // on at "x" and loses no good character.
    std::size_t size;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"中文", U'中', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xFF", 0xFFFD, 1, false},
      {"\xE4\xB8" "x", 0xFFFD, 2, false},    // cut short: the start that could still have been valid
      {"\xF0\x9F\x98", 0xFFFD, 3, false},   // cut at the end
      {"\xC0\xAF", 0xFFFD, 1, false},        // overlong lead byte
      {"\xE0\x80\xAF", 0xFFFD, 1, false},   // overlong by its second byte
      {"\xED\xA0\x80", 0xFFFD, 1, false},   // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    auto got = lib::decode_utf8_char(c.in);
    EXPECT_EQ(got.code_point, c.code_point) << c.in;
    EXPECT_EQ(got.size, c.size) << c.in;
    EXPECT_EQ(got.valid, c.valid) << c.in;
    // Cross-check with the other helper: the bytes just consumed must be valid UTF-8 exactly when
    // the decoder said so.
    EXPECT_EQ(lib::is_valid_utf8(c.in.substr(0, c.size)), c.valid) << c.in;
  }
}

// The number of marks follows the decoder's sizes. "\xE4\xB8" is one cut-off start and gives one
// mark; "\xC0\xAF" gives two, since \xC0 is consumed alone and \xAF is then ill-formed by itself.
TEST(Utf8, LossyReplacesEachIllFormedSequenceOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain 中文", "plain 中文"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xE4\xB8", "\uFFFD"},                  // cut-off sequence: one mark
      {"\xE4\xB8" "x", "\uFFFD" "x"},           // truncated three-byte sequence: one mark
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong: never valid
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"end\xF0\x9F\x98", "end\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::utf8_lossy(c.in), c.out) << c.in;
}

TEST(Files, ReadWholeFileOrTheSystemsReason) {
  testing_support::TempDir dir;
  std::string big(200000, '\0');  // several reads' worth
  // Multiplying by the odd 7 runs through all 256 byte values, zero included, so stopping at a
  // zero byte or converting line ends would be noticed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  testing_support::write_file(dir / "big.bin", big);
  auto read = platform::read_whole_file(dir / "big.bin");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, big);

  testing_support::write_file(dir / "empty", "");
  EXPECT_EQ(platform::read_whole_file(dir / "empty").value(), "");
  EXPECT_EQ(platform::read_whole_file(dir / "missing").error(), std::errc::no_such_file_or_directory);
  // On Linux a folder can be opened for reading and fails at the read itself, so errors of that
  // later step must be passed on too.
  EXPECT_EQ(platform::read_whole_file(dir.path()).error(), std::errc::is_a_directory);
  EXPECT_EQ(lib::os_error_text(ENOENT), "No such file or directory (os error 2)");
}
