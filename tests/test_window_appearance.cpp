// Window appearance commands: colour texts, the order of the caption colours, the log line, and
// windows looked up by label.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/system.h"
#include "helpers/app_test_support.h"
#include "system/window_appearance.h"

namespace {

using desktop_test::CapturedLog;
using desktop_test::RecordingApp;
using sys::window_appearance::parse_titlebar_color;
using testing::ElementsAre;

constexpr const char* kLength = "颜色格式应为 #RGB 或 #RRGGBB";
constexpr const char* kInvalid = "无效颜色格式";

TEST(TitlebarColor, ParsesThreeOrSixDigitsAfterAnyLeadingHashes) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // The value is blue, green, red from high byte to low, so 1a 20 2c becomes 0x2C201A. Three
  // digits are doubled first: abc is read as aa bb cc and gives 0xCCBBAA.
  const Case ok[] = {
      {"#1a202c", 0x2C201A},  // red in the low byte
      {"#fff", 0xFFFFFF},     {"fff", 0xFFFFFF},   {"##fff", 0xFFFFFF}, {"#abc", 0xCCBBAA},
      {"#123", 0x332211},     {"#1A202C", 0x2C201A}, {"000000", 0},     {"###Ff0080", 0x8000FF},
  };
  for (const auto& c : ok) {
    auto r = parse_titlebar_color(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.value) << c.text;
  }
  struct Bad {
    const char* text;
    const char* error;
  };
  // Length is checked before the digits, in bytes and after the leading hashes are removed. "中" is
  // three bytes in UTF-8, so it passes as a short form and fails as a digit. A leading space hides
  // the hash from removal, so " #fff" counts five bytes.
  const Bad bad[] = {
      {" #fff", kLength},  {"#fff ", kLength},   {"#ffff", kLength},  {"#fffff", kLength}, {"#fffffff", kLength},
      {"", kLength},       {"#", kLength},       {"##", kLength},     {"#ff", kLength},    {"中", kInvalid},
      {"#中", kInvalid},   {"#ggg", kInvalid},   {"#12345z", kInvalid}, {"#-12", kInvalid}, {"#中中", kInvalid},
      {"#f#f", kInvalid},  {"#+1a202", kInvalid},
  };
  for (const auto& b : bad) {
    auto r = parse_titlebar_color(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error(), b.error) << b.text;
  }
}

TEST(TitlebarColor, SetsTheCaptionThenTheTextColourAndLogsWhatItGot) {
  CapturedLog log;
  RecordingApp app;
  auto main = app.add_window("main");

  // Without a text colour the window's caption text is left alone rather than reset.
  auto r = commands::set_titlebar_color(app, "main", "#1a202c", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), nullptr);
  EXPECT_EQ(main->caption, (platform::Rgb{0x1a, 0x20, 0x2c}));
  EXPECT_FALSE(main->caption_text.has_value());

  ASSERT_TRUE(commands::set_titlebar_color(app, "main", "##fff", std::string("#000")).ok());
  EXPECT_EQ(main->caption, (platform::Rgb{255, 255, 255}));
  EXPECT_EQ(main->caption_text, (platform::Rgb{0, 0, 0}));

  // Exactly one line for each successful call, quoting the colours as they were passed in, extra
  // hashes included.
  EXPECT_THAT(log.lines(), ElementsAre("commands::system: [窗口] 标题栏颜色已设置: bg=#1a202c, text=None",
                                       "commands::system: [窗口] 标题栏颜色已设置: bg=##fff, text=Some(\"#000\")"));
}

TEST(TitlebarColor, ErrorsStopAtTheFirstFailure) {
  CapturedLog log;
  RecordingApp app;
  auto main = app.add_window("main");

  EXPECT_EQ(commands::set_titlebar_color(app, "settings", "#fff", std::nullopt).error(), "未找到窗口: settings");
  EXPECT_EQ(commands::set_titlebar_color(app, "main", " #fff", std::nullopt).error(), kLength);
  EXPECT_EQ(commands::set_titlebar_color(app, "main", "中", std::nullopt).error(), kInvalid);
  // None of the three failures above reached the caption.
  EXPECT_FALSE(main->caption.has_value());

  // A bad text colour is found after the caption colour is already set.
  EXPECT_EQ(commands::set_titlebar_color(app, "main", "#123", std::string("#12")).error(), kLength);
  // There is no rollback: the new caption colour stays although the command returned an error.
  EXPECT_EQ(main->caption, (platform::Rgb{0x11, 0x22, 0x33}));
  EXPECT_FALSE(main->caption_text.has_value());

  // Makes the recording window refuse the colour with this text, which the command must pass on
  // after its own prefix.
  main->refuse_caption = "no caption";
  EXPECT_EQ(commands::set_titlebar_color(app, "main", "#123", std::nullopt).error(), "设置标题栏背景色失败: no caption");
  // The line is logged only when the whole command succeeds, so even the call that did change the
  // caption left none.
  EXPECT_TRUE(log.lines().empty());
}

TEST(StatusBar, SucceedsForAnExistingWindowEveryTimeAndNamesAMissingOne) {
  RecordingApp app;
  app.add_window("bubble");
  // The second pass shows that repeating the command on the same window is not an error.
  for (int i = 0; i < 2; ++i) {
    auto r = commands::disable_webview_status_bar(app, "bubble");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), nullptr);
  }
  EXPECT_EQ(commands::disable_webview_status_bar(app, "main").error(), "未找到窗口: main");
}

}  // namespace
