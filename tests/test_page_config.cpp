// What the page is told at start: the build's speech-server address and the environment's
// replacement for it.
#include <gtest/gtest.h>

#include "app/page_config.h"
#include "platform/bridge.h"
#include "test_support.h"

namespace {

using testing_support::ScopedEnv;

TEST(PageConfig, CarriesTheBuiltInAddressAndTheEnvironmentVariable) {
  struct Case {
    const char* value;  // null: unset
    nlohmann::ordered_json expected;
  } cases[] = {
      {nullptr, nullptr},
      {"", nullptr},
      {"  \t", nullptr},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      // Handed on as it is: the page applies the address rule and reports what it skips.
      {"http://speech.example.org", "http://speech.example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv env(app::kControlPlaneUrlVariable, c.value);
    auto config = app::page_config();
    EXPECT_EQ(config.dump(), nlohmann::ordered_json({{"defaultControlPlaneUrl", app::default_control_plane_url()},
                                                     {"environmentControlPlaneUrl", c.expected}})
                                 .dump());
  }
  EXPECT_EQ(std::string(app::default_control_plane_url()).rfind("https://", 0), 0u);
}

TEST(PageConfig, ReachesThePageAsOneStringLiteralWhateverItHolds) {
  ScopedEnv env(app::kControlPlaneUrlVariable, "https://x\"');</script>@TOKEN@\u2028");
  std::string script = platform::bridge_script("window.channel", "main", "tok", app::page_config());
  auto at = script.find("const config = JSON.parse(");
  ASSERT_NE(at, std::string::npos);
  std::string line = script.substr(at, script.find('\n', at) - at);
  // The JSON text of the configuration, itself written as one JSON string literal.
  std::string literal = nlohmann::ordered_json(app::page_config().dump()).dump();
  EXPECT_EQ(line, "const config = JSON.parse(" + literal + ");");
  EXPECT_EQ(line.find("tok"), std::string::npos) << "a placeholder inside a value was replaced";
  EXPECT_EQ(script.find("@CONFIG@"), std::string::npos);
}

}  // namespace
