// The shell's rules that need no window: serving the embedded page, the page's policy, the
// opener's allowed addresses, the bridge's messages and the saved window geometry.
#include <gtest/gtest.h>
#include <sodium.h>

#include "lib/base64.h"
#include "platform/assets.h"
#include "platform/bridge.h"
#include "platform/opener.h"
#include "platform/window_state.h"
#include "test_support.h"

namespace {

using namespace platform;

// The page carries one script with a src and one inline script, so the policy test can tell which
// of them gets a hash. The inline text must stay byte for byte the same as inline_body there, or
// the hashes differ.
const unsigned char kIndex[] =
    "<!doctype html><script type=\"module\" crossorigin src=\"/assets/index-1.js\"></script>"
    "<script>window.__startTime = Date.now();</script>";
const unsigned char kScript[] = "console.log(1)";
// The hex escape stops at 89 because P is not a hex digit, so the asset is four bytes long without
// its terminator.
const unsigned char kPng[] = "\x89PNG";
// sizeof on a char array counts the closing NUL, which must not be served. For kScript sizeof
// gives 15 and the asset is 14 bytes.
const Asset kAssets[] = {
    {"/index.html", kIndex, sizeof kIndex - 1},
    {"/assets/index-1.js", kScript, sizeof kScript - 1},
    {"/logo dark.png", kPng, sizeof kPng - 1},
};

TEST(ShellAssets, RequestsFindTheirAssetAndEverythingElseGetsThePage) {
  AssetServer server(kAssets);
  // The cases cover the steps of a lookup: the query is dropped, a missing leading slash is
  // tolerated, and percent escapes are decoded, so "/logo%20dark.png" finds the name with a space.
  // A path with no asset, such as "/settings" or the malformed escape "/%zz", gives the page.
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html?window=bubble", "/index.html"},
      {"/settings", "/index.html"},
      {"/assets/index-1.js", "/assets/index-1.js"},
      {"assets/index-1.js", "/assets/index-1.js"},
      {"/assets/index-1.js?v=2", "/assets/index-1.js"},
      {"/logo%20dark.png", "/logo dark.png"},
      {"/assets/../index.html", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    const Asset* a = server.find(c.path);
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(a->path, c.expected) << c.path;
  }
  // With no assets there is no page to fall back on, so find returns null here and a caller has to
  // check for it.
  AssetServer empty(std::span<const Asset>{});
  EXPECT_EQ(empty.find("/"), nullptr);
}

TEST(ShellAssets, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  // Extensions match regardless of case.
  EXPECT_EQ(content_type_for("/assets/a.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/page-icon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/x.png"), "image/png");
  EXPECT_EQ(content_type_for("/fonts/a.woff2"), "font/woff2");
  // The dot belongs to a folder name. The extension is looked for after the last slash, so this
  // file has none and gets the generic type.
  EXPECT_EQ(content_type_for("/dir.v2/file"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/noext"), "application/octet-stream");
}

TEST(ShellAssets, ThePolicyAllowsOnlyOurOwnScriptsAndTheInlineOnesOfThePage) {
  // sodium_init returns 1 when the library is already set up and -1 on failure, so any value from
  // 0 up is good.
  ASSERT_GE(sodium_init(), 0);
  AssetServer server(kAssets);
  // A policy hash covers the exact text between the script tags, without the tags themselves.
  std::string inline_body = "window.__startTime = Date.now();";
  unsigned char digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(inline_body.data()), inline_body.size());
  // The policy wants the raw 32-byte digest in base64, not in hex, inside single quotes.
  std::string hash = "'sha256-" + lib::base64_encode(digest, sizeof digest) + "'";

  const std::string& p = server.policy();
  // Position 0 means the policy starts with this directive.
  EXPECT_EQ(p.find("default-src 'self';"), 0u) << p;
  // The semicolon right after the hash pins the whole directive: the script with a src adds no
  // hash of its own.
  EXPECT_NE(p.find("script-src 'self' " + hash + ";"), std::string::npos) << p;
  EXPECT_NE(p.find("connect-src 'self' https: http://127.0.0.1:* http://localhost:* http://[::1]:*;"),
            std::string::npos)
      << p;
  EXPECT_EQ(p.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(p.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
  // One hash for two scripts: the one with a src is skipped even though its value is unquoted, and
  // the upper-case tag is still recognised.
  EXPECT_EQ(inline_script_hashes("<script src=x></script><SCRIPT>a</SCRIPT>").size(), 1u);
}

TEST(ShellAssets, OnlyOurOwnOriginCounts) {
  // Scheme and host compare without regard to case, and a path, a query, a fragment or nothing at
  // all may follow the host.
  for (const char* url : {"app://localhost/", "app://localhost/index.html?window=bubble", "APP://LocalHost/x",
                          "app://localhost", "app://localhost#x"})
    EXPECT_TRUE(is_own_origin_url(url)) << url;
  // The host must match as a whole. A plain prefix test would accept "localhost.evil", and a port
  // or a user name also makes it a different address.
  for (const char* url : {"app://localhost.evil/", "app://localhost:81/", "app://other/", "http://localhost/",
                          "app://user@localhost/", "about:blank", ""})
    EXPECT_FALSE(is_own_origin_url(url)) << url;
}

TEST(ShellOpener, OnlyHttpsMailAndPhoneAddressesOpen) {
  for (const char* url : {"https://example.com/docs", "HTTPS://example.com", "https://例子.cn/路径?q=1",
                          "mailto:help@example.com", "tel:+86-10-1234"})
    EXPECT_TRUE(check_openable_url(url).ok()) << url;
  // An allowed scheme is not enough. https needs both slashes and a host, mailto needs an address,
  // and a space or line break anywhere refuses the whole text.
  for (const char* url : {"http://example.com/", "file:///etc/passwd", "javascript:alert(1)", "https:example.com",
                          "https://", "https:///path", "mailto:", "smb://host/share", "/usr/bin/xterm",
                          "https://a.com/ b", "https://a.com/\n", "data:text/html,x", ""}) {
    auto r = check_openable_url(url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_NE(r.error().find("不允许打开此地址"), std::string::npos);
  }
}

TEST(ShellBridge, MessagesAreReadStrictly) {
  auto ok = parse_bridge_message(R"({"cmd":"greet","args":{"name":"世界"},"token":"t"})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->cmd, "greet");
  EXPECT_EQ(ok->args["name"], "世界");
  EXPECT_EQ(ok->token, "t");
  // Both args and token may be left out. They read as an object and an empty string, so handlers
  // can look into args without checking its type.
  auto no_args = parse_bridge_message(R"({"cmd":"get_db_path"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_TRUE(no_args->args.is_object());
  EXPECT_EQ(no_args->token, "");
  // A field that is present with the wrong type is refused rather than converted: cmd must be a
  // string and args an object.
  for (const char* bad : {"", "[]", "{", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"x","args":[1]})"})
    EXPECT_FALSE(parse_bridge_message(bad).ok()) << bad;
}

TEST(ShellBridge, RepliesAndEventsAreJsonTheScriptCanRead) {
  // The ordered JSON type keeps b before a, so the reply text can be compared exactly.
  EXPECT_EQ(bridge_reply_text(CommandAnswer(nlohmann::ordered_json::parse(R"({"b":1,"a":2})"))),
            R"({"ok":true,"value":{"b":1,"a":2}})");
  EXPECT_EQ(bridge_reply_text(lib::fail(std::string("错误: \"x\""))), R"({"ok":false,"error":"错误: \"x\""})");
  // Bytes that are not UTF-8 never break the reply.
  EXPECT_EQ(bridge_reply_text(CommandAnswer(nlohmann::ordered_json(std::string("a\xff")))),
            "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}");

  // The event travels as JSON inside a script string literal, which is why its quotes are escaped
  // twice. The check in front makes the script do nothing in a document that has no bridge object.
  std::string script = event_script("recording:state", nlohmann::json{{"isRecording", true}});
  EXPECT_EQ(script,
            "window.__SORVANEL__ && window.__SORVANEL__._deliver("
            "\"{\\\"event\\\":\\\"recording:state\\\",\\\"payload\\\":{\\\"isRecording\\\":true}}\");");
  EXPECT_EQ(command_not_found("nope"), "Command nope not found");

  // The channel goes in as a script expression, while label and token go in as string literals, so
  // the quote inside the token has to arrive escaped.
  std::string injected = bridge_script("window.channel", "bubble", "abc\"</script>");
  EXPECT_NE(injected.find("const channel = window.channel;"), std::string::npos);
  EXPECT_NE(injected.find("const label = \"bubble\";"), std::string::npos);
  EXPECT_NE(injected.find("const token = \"abc\\\"</script>\";"), std::string::npos);
  EXPECT_EQ(injected.find("@TOKEN@"), std::string::npos);
}

TEST(ShellWindowState, GeometryRoundTripsAndBadEntriesAreSkipped) {
  testing_support::TempDir dir;
  // The negative x checks that a window partly off the screen keeps its position.
  WindowStates states{{"main", {10, 20, 1024, 768, false, false}}, {"bubble", {-5, 900, 60, 60, true, false}}};
  ASSERT_TRUE(save_window_states(dir / "s.json", states).ok());
  EXPECT_EQ(load_window_states(dir / "s.json"), states);

  // Three entries are bad in different ways: a zero width, a coordinate given as text, and a value
  // that is no object. Each is dropped by itself and does not take "ok" with it.
  testing_support::write_file(dir / "bad.json",
                              R"({"main":{"x":1,"y":2,"width":0,"height":5},"a":{"x":"1"},"b":3,
                                  "ok":{"x":1,"y":2,"width":3,"height":4}})");
  auto loaded = load_window_states(dir / "bad.json");
  // The size is checked first because the index below would quietly add an empty entry if "ok"
  // were missing.
  ASSERT_EQ(loaded.size(), 1u);
  // The two flags are absent from the file and load as false.
  EXPECT_EQ(loaded["ok"], (WindowGeometry{1, 2, 3, 4, false, false}));
  // A file that does not parse and a file that does not exist both give an empty map instead of an
  // error.
  testing_support::write_file(dir / "junk.json", "garbage");
  EXPECT_TRUE(load_window_states(dir / "junk.json").empty());
  EXPECT_TRUE(load_window_states(dir / "missing.json").empty());
}

}  // namespace
