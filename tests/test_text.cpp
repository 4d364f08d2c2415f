#include <gtest/gtest.h>

#include "lib/base64.h"
#include "lib/error.h"
#include "lib/text.h"
#include "lib/uuid.h"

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
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "你好"}) {
    auto enc = lib::base64_encode(s);
    auto dec = lib::base64_decode(enc);
    ASSERT_TRUE(dec.ok()) << enc;
    EXPECT_EQ(std::string(dec->begin(), dec->end()), s);
  }
  EXPECT_EQ(lib::base64_encode(std::string("foobar")), "Zm9vYmFy");
  EXPECT_EQ(lib::base64_encode(std::string("fo")), "Zm8=");
  for (const char* bad : {"Zm8", "Zg", "Zm9v\n", "Zm 8=", "Zm=8", "Zg=", "=Zg=", "Zh==", "Zm9=", "Z===", "Zm-8", "Zm_8"})
    EXPECT_FALSE(lib::base64_decode(bad).ok()) << bad;
}

TEST(ChainedError, TextIsOuterMessageAndDescriptionWalksTheChain) {
  lib::ChainedError inner("permission denied");
  auto outer = inner.context("无法打开数据库").context("数据库初始化失败");
  EXPECT_EQ(outer.message(), "数据库初始化失败");
  EXPECT_EQ(outer.full_description(), "数据库初始化失败: 无法打开数据库: permission denied");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "无法打开数据库");
}

TEST(Uuid, VersionFourTextForm) {
  std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto a = lib::new_uuid_v4(), b = lib::new_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
}

TEST(Utf8, ValidityAndPrefix) {
  EXPECT_TRUE(lib::is_valid_utf8("abc你好"));
  EXPECT_FALSE(lib::is_valid_utf8("\xff"));
  EXPECT_FALSE(lib::is_valid_utf8("\xe4\xbd"));
  EXPECT_FALSE(lib::is_valid_utf8("\xc0\x80"));  // overlong
  EXPECT_EQ(lib::utf8_prefix("你好世界", 2), "你好");
  EXPECT_EQ(lib::utf8_prefix("ab", 5), "ab");
}
