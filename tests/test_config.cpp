/*
 * Checks how configuration JSON is read, given defaults, refused and written back, how its file is
 * found and cached, and what the get_config command answers. The record rules run mainly as one
 * table: each text goes through parse_model_config, then either the error is matched or a part of
 * to_json's output is compared byte for byte. The manager tests use real files in temporary
 * folders and change the environment and the working folder, which belong to the whole process, so
 * they rely on their fixture's scoped members. The last tests run the built command-line driver
 * and parse the configuration kept in the source folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "commands/core_commands.h"
#include "core/config/manager.h"
#include "core/config/types.h"
#include "lib/logging.h"
#include "log_capture.h"
#include "state/app_state.h"
#include "test_support.h"

using core::config::ConfigManager;
using core::config::parse_model_config;
using core::config::to_json;
using testing::HasSubstr;
using testing_support::LogCapture;
using testing_support::ScopedCwd;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Built from the source folder's path, so the fixtures are found whatever the working folder is.
const fs::path kFixtures = fs::path(SORVANEL_SOURCE_DIR) / "tests/fixtures/config";

// A whole file around one `local` record, and a `local` record around one model entry.
std::string with_local(const std::string& local) {
  // The text is spliced in as it stands, so a case can also pass an array or a broken record.
  return R"({"version":1,"stt":{"provider":"cloud","local":)" + local + R"(,"cloud":{"enabled":true}}})";
}
// extra must be empty or begin with a comma, since it follows the last required field directly.
std::string with_local_fields(const std::string& extra) {
  return with_local(R"({"pipeline":"p","models":{},"device":"cpu","load_on_startup":false)" + extra + "}");
}
// The entry is filed under the key "m", which is why the model cases use pointers that start with
// /stt/local/models/m.
std::string with_model(const std::string& model) {
  return with_local(R"({"pipeline":"p","models":{"m":)" + model + R"(},"device":"cpu","load_on_startup":false})");
}
// Only the required members before capabilities, without braces, so that a case can leave
// capabilities out, set it to null or give it as an array.
const std::string kModelHead = R"("id":"m","type":"asr","expected_artifacts":[],"expected_size_bytes":1)";
// A complete model entry with empty capabilities. As above, extra starts with a comma, for example
// ,"use_int8":null.
std::string model(const std::string& extra) { return "{" + kModelHead + R"(,"capabilities":{})" + extra + "}"; }

// One row of the table, in one of three kinds: error set means the text must be refused; pointer
// and written set means it is accepted and that part of the output compared; all unset means that
// being accepted is enough.
struct Case {
  const char* name;
  std::string text;
  // Accepted: the JSON pointer into the written answer and the bytes written there.
  const char* pointer = nullptr;
  // Compact JSON as dump() prints it, so a string keeps its quotes and an absent optional value
  // reads null.
  const char* written = nullptr;
  // Rejected: what the error must say.
  const char* error = nullptr;
};

// One row for each rule, so that a failure names the rule that broke. The inputs are JSON text
// instead of built objects because duplicate keys, number spellings and malformed values exist
// only in the text.
TEST(ConfigRecords, ReadingAndWritingRules) {
  // The smallest complete file: it leaves out python and the other optional fields, and the rows
  // add, remove or damage one thing around it.
  const std::string kMin = R"({"version":1,"stt":{"provider":"cloud","local":{"pipeline":"p","models":{},"device":"cpu","load_on_startup":false},"cloud":{"enabled":true}}})";
  // The same local record on its own, for rows that write the outer levels by hand.
  const std::string kLocalMin = R"({"pipeline":"p","models":{},"device":"cpu","load_on_startup":false})";
  // Records may also be arrays in field order. Trailing fields with a default may then be left
  // off: ["s","x"] is a download with revision "main". An optional field without one may not: the
  // cloud array [true] is refused for length 1, though the object {"enabled":true} passes. A
  // default covers a missing key only, so use_int8 is true when left out but an error when null. A
  // known field given twice is an error, an unknown one is skipped, and a repeated key in the
  // models map keeps the later entry.
  const Case cases[] = {
      // ---- top level
      {"python missing", kMin, "/python", "null"},
      {"python null", R"({"version":1,"python":null,"stt":{"provider":"c","local":)" + kLocalMin + R"(,"cloud":{"enabled":true}}})",
       "/python", "null"},
      {"optional fields written as null", R"({"version":1,"python":{"env_type":"venv","root_dir":"r"},"stt":{"provider":"c","local":)" +
                                              kLocalMin + R"(,"cloud":{"enabled":true}}})",
       "", nullptr},
      {"version missing", R"({"stt":{"provider":"c","local":)" + kLocalMin + R"(,"cloud":{"enabled":true}}})", nullptr, nullptr,
       "missing field `version`"},
      {"stt missing", R"({"version":1})", nullptr, nullptr, "missing field `stt`"},
      {"stt null", R"({"version":1,"stt":null})", nullptr, nullptr, "invalid type: null, expected struct STTConfig"},
      {"provider missing", R"({"version":1,"stt":{"local":)" + kLocalMin + R"(,"cloud":{"enabled":true}}})", nullptr, nullptr,
       "missing field `provider`"},
      {"local missing", R"({"version":1,"stt":{"provider":"c","cloud":{"enabled":true}}})", nullptr, nullptr,
       "missing field `local`"},
      {"cloud missing", R"({"version":1,"stt":{"provider":"c","local":)" + kLocalMin + "}}", nullptr, nullptr,
       "missing field `cloud`"},
      {"enabled missing", R"({"version":1,"stt":{"provider":"c","local":)" + kLocalMin + R"(,"cloud":{}}})", nullptr, nullptr,
       "missing field `enabled`"},
      {"env_type missing", R"({"version":1,"python":{"root_dir":"r"},"stt":{"provider":"c","local":)" + kLocalMin +
                               R"(,"cloud":{"enabled":true}}})",
       nullptr, nullptr, "missing field `env_type`"},
      {"root_dir missing", R"({"version":1,"python":{"env_type":"v"},"stt":{"provider":"c","local":)" + kLocalMin +
                               R"(,"cloud":{"enabled":true}}})",
       nullptr, nullptr, "missing field `root_dir`"},
      {"version 1.0", R"({"version":1.0})", nullptr, nullptr, "invalid type: floating point `1.0`, expected u32"},
      {"version string", R"({"version":"1"})", nullptr, nullptr, R"(invalid type: string "1", expected u32)"},
      {"version negative", R"({"version":-1})", nullptr, nullptr, "invalid value: integer `-1`, expected u32"},
      {"version too big", R"({"version":4294967296})", nullptr, nullptr, "invalid value: integer `4294967296`, expected u32"},
      {"version at maximum", R"({"version":4294967295,"stt":{"provider":"c","local":)" + kLocalMin + R"(,"cloud":{"enabled":true}}})",
       "/version", "4294967295"},
      {"unknown keys at every level", R"({"x":1,"version":1,"x":[{"y":{}}],"stt":{"z":"?","provider":"c","local":)" +
                                          std::string(R"({"pipeline":"p","q":null,"models":{},"device":"cpu","load_on_startup":false})") +
                                          R"(,"cloud":{"enabled":true,"w":true}}})",
       "", nullptr},
      {"known key twice", R"({"version":1,"version":1})", nullptr, nullptr, "duplicate field `version`"},
      {"root as array of three", R"([1,null,["c",null,)" + kLocalMin + R"(,[true,null]]])", "", nullptr},
      {"root as array of two", R"([1,null])", nullptr, nullptr, "invalid length 2, expected struct ModelConfig with 3 elements"},
      {"root as array of four", R"([1,null,["c",null,)" + kLocalMin + R"(,[true,null]],4])", nullptr, nullptr,
       "invalid length 4, expected struct ModelConfig with 3 elements"},
      {"cloud array needs both elements", R"({"version":1,"stt":{"provider":"c","local":)" + kLocalMin + R"(,"cloud":[true]}})",
       nullptr, nullptr, "invalid length 1, expected struct CloudSTTConfig with 2 elements"},
      {"cloud array of both elements", R"({"version":1,"stt":{"provider":"c","local":)" + kLocalMin + R"(,"cloud":[true,"x"]}})",
       "/stt/cloud", R"({"enabled":true,"provider":"x"})"},
      {"unknown value nested deeply", R"({"x":[[[[{"a":[{"b":[[[]]]}]}]]]],"version":1,"stt":{"provider":"c","local":)" + kLocalMin +
                                          R"(,"cloud":{"enabled":true}}})",
       "/version", "1"},
      {"unknown value malformed", R"({"x":[1,],"version":1})", nullptr, nullptr, "syntax error"},
      {"second value after the first", kMin + " {}", nullptr, nullptr, "expected end of input"},
      {"trailing white space", kMin + " \t\r\n", "/version", "1"},
      {"empty file", "", nullptr, nullptr, "unexpected end of input"},
      {"only white space", " \n\t ", nullptr, nullptr, "unexpected end of input"},
      {"byte-order mark", "\xEF\xBB\xBF" + kMin, nullptr, nullptr, "expected value at line 1 column 1"},
      {"comment", "// c\n" + kMin, nullptr, nullptr, "syntax error"},
      {"non-ASCII text unescaped", R"({"version":1,"stt":{"provider":"云端","local":)" + kLocalMin + R"(,"cloud":{"enabled":true}}})",
       "/stt/provider", R"("云端")"},

      // ---- models
      {"download revision defaults to main", with_model(model(R"(,"download":{"source":"s","model_id":"x"})")),
       "/stt/local/models/m/download", R"({"source":"s","model_id":"x","revision":"main"})"},
      {"model revision has no default", with_model(model("")), "/stt/local/models/m/revision", "null"},
      {"use_int8 defaults to true", with_model(model("")), "/stt/local/models/m/use_int8", "true"},
      {"use_int8 null", with_model(model(R"(,"use_int8":null)")), nullptr, nullptr, "invalid type: null, expected a boolean"},
      {"first missing key is named", with_model(R"({"id":"m","type":"asr","expected_artifacts":[]})"), nullptr, nullptr,
       "missing field `expected_size_bytes`"},
      {"capabilities missing", with_model("{" + kModelHead + "}"), nullptr, nullptr, "missing field `capabilities`"},
      {"capabilities null", with_model("{" + kModelHead + R"(,"capabilities":null})"), nullptr, nullptr,
       "invalid type: null, expected struct ModelCapabilities"},
      {"empty capabilities", with_model(model("")), "/stt/local/models/m/capabilities",
       R"({"vad":false,"punc":false,"timestamps":false,"streaming":false,"languages":null})"},
      {"switches default to true", with_local_fields(""), "/stt/local",
       R"({"pipeline":"p","models":{},"cache_dir":null,"device":"cpu","load_on_startup":false,"vad_dir":null,"punc_dir":null,"enable_vad":true,"enable_punc":true,"enable_filler_filter":true,"vad":null,"punc":null,"timestamp":null})"},
      {"load_on_startup missing", with_local(R"({"pipeline":"p","models":{},"device":"cpu"})"), nullptr, nullptr,
       "missing field `load_on_startup`"},
      {"vad null", with_local_fields(R"(,"vad":null)"), "/stt/local/vad", "null"},
      {"auxiliary defaults", with_local_fields(R"(,"vad":{"type":"t","dir":"d"})"), "/stt/local/vad",
       R"({"type":"t","dir":"d","enabled":false,"download":null,"expected_artifacts":[],"expected_size_bytes":0})"},
      {"models empty", with_local_fields(""), "/stt/local/models", "{}"},
      {"model key twice keeps the later",
       with_local(R"({"pipeline":"p","models":{"m":)" + model(R"(,"name":"first")") + R"(,"m":)" + model(R"(,"name":"second")") +
                  R"(},"device":"cpu","load_on_startup":false})"),
       "/stt/local/models/m/name", R"("second")"},
      {"model name twice", with_model(model(R"(,"name":"a","name":"b")")), nullptr, nullptr, "duplicate field `name`"},
      {"models as array", with_local(R"({"pipeline":"p","models":[],"device":"cpu","load_on_startup":false})"), nullptr, nullptr,
       "invalid type: sequence, expected a map"},
      {"artifact not a string", with_model(R"({"id":"m","type":"asr","expected_artifacts":["a",1],"expected_size_bytes":1,"capabilities":{}})"),
       nullptr, nullptr, "invalid type: integer `1`, expected a string"},
      {"size at u64 maximum", with_model(R"({"id":"m","type":"asr","expected_artifacts":[],"expected_size_bytes":18446744073709551615,"capabilities":{}})"),
       "/stt/local/models/m/expected_size_bytes", "18446744073709551615"},
      {"size negative", with_model(R"({"id":"m","type":"asr","expected_artifacts":[],"expected_size_bytes":-1,"capabilities":{}})"),
       nullptr, nullptr, "invalid value: integer `-1`, expected u64"},
      {"size fraction", with_model(R"({"id":"m","type":"asr","expected_artifacts":[],"expected_size_bytes":1.5,"capabilities":{}})"),
       nullptr, nullptr, "invalid type: floating point `1.5`, expected u64"},
      {"size exponent", with_model(R"({"id":"m","type":"asr","expected_artifacts":[],"expected_size_bytes":1e3,"capabilities":{}})"),
       nullptr, nullptr, "invalid type: floating point `1e3`, expected u64"},
      {"size beyond u64", with_model(R"({"id":"m","type":"asr","expected_artifacts":[],"expected_size_bytes":18446744073709551616,"capabilities":{}})"),
       nullptr, nullptr, "expected u64"},
      {"unknown model key twice", with_model(model(R"(,"extra":1,"extra":2)")), "/stt/local/models/m",
       R"({"id":"m","name":null,"revision":null,"type":"asr","model_dir":null,"use_int8":true,"expected_artifacts":[],"expected_size_bytes":1,"capabilities":{"vad":false,"punc":false,"timestamps":false,"streaming":false,"languages":null},"description":null,"download":null})"},
      {"download as array of two", with_model(model(R"(,"download":["s","x"])")), "/stt/local/models/m/download",
       R"({"source":"s","model_id":"x","revision":"main"})"},
      {"download as array of one", with_model(model(R"(,"download":["s"])")), nullptr, nullptr,
       "invalid length 1, expected struct DownloadSpec with 3 elements"},
      {"capabilities as empty array", with_model("{" + kModelHead + R"(,"capabilities":[]})"),
       "/stt/local/models/m/capabilities/languages", "null"},
      {"local as shortest array", with_local(R"(["p",{},null,"cpu",true])"), "/stt/local/enable_filler_filter", "true"},
      {"local array stopping before load_on_startup", with_local(R"(["p",{},null,"cpu"])"), nullptr, nullptr,
       "invalid length 4, expected struct LocalSTTConfig with 13 elements"},
      {"model as shortest array", with_local(R"({"pipeline":"p","models":{"m":["m",null,null,"asr",null,false,["a"],7,[]]},"device":"cpu","load_on_startup":false})"),
       "/stt/local/models/m",
       R"({"id":"m","name":null,"revision":null,"type":"asr","model_dir":null,"use_int8":false,"expected_artifacts":["a"],"expected_size_bytes":7,"capabilities":{"vad":false,"punc":false,"timestamps":false,"streaming":false,"languages":null},"description":null,"download":null})"},
      {"auxiliary as array of two", with_local_fields(R"(,"punc":["t","d"])"), "/stt/local/punc/expected_artifacts", "[]"},
  };
  for (const auto& c : cases) {
    // Puts the row's name into each failure message, since the rows all fail at the same source
    // lines.
    SCOPED_TRACE(c.name);
    auto r = parse_model_config(c.text);
    if (c.error != nullptr) {
      // The streamed text is evaluated only when the assertion fails, which is when r does hold a
      // value; otherwise dereferencing it would be wrong.
      ASSERT_FALSE(r.ok()) << to_json(*r).dump();
      EXPECT_THAT(r.error(), HasSubstr(c.error));
      // The $ anchors the position at the very end of the message, so nothing may be appended
      // after it.
      EXPECT_THAT(r.error(), testing::ContainsRegex(" at line [0-9]+ column [0-9]+$"));
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    if (c.pointer == nullptr || c.written == nullptr) continue;  // accepted is all it says
    auto out = to_json(*r);
    // at() throws if the path does not exist, so a field left out of the output fails the test and
    // is not mistaken for null. The ordered JSON type keeps the order of writing, so comparing the
    // dump of a whole record checks the order of its fields too.
    EXPECT_EQ(out.at(nlohmann::ordered_json::json_pointer(c.pointer)).dump(), c.written);
  }
}

// Optional top-level fields are written, as null, never left out; unknown keys never come back.
TEST(ConfigRecords, EveryFieldWrittenInDeclarationOrderAndNothingElse) {
  // The keys are shuffled at several levels and mixed with unknown ones, so the order of the
  // output cannot come from the input.
  auto r = parse_model_config(
      R"({"stt":{"cloud":{"provider":null,"enabled":true,"x":1},"local":{"load_on_startup":false,"device":"cpu","models":{},"pipeline":"p"},"provider":"c"},"python":{"version":null,"root_dir":"r","env_type":"e"},"version":2,"extra":{}})");
  ASSERT_TRUE(r.ok()) << r.error();
  // A whole-text comparison: version comes first although it was read late, python.version and
  // cloud.provider are written as null, and neither x nor extra appears.
  EXPECT_EQ(to_json(*r).dump(),
            R"({"version":2,"python":{"env_type":"e","root_dir":"r","version":null},"stt":{"provider":"c","selected_model":null,)"
            R"("local":{"pipeline":"p","models":{},"cache_dir":null,"device":"cpu","load_on_startup":false,"vad_dir":null,"punc_dir":null,)"
            R"("enable_vad":true,"enable_punc":true,"enable_filler_filter":true,"vad":null,"punc":null,"timestamp":null},)"
            R"("cloud":{"enabled":true,"provider":null}}})");
}

TEST(ConfigRecords, ErrorsGiveTheLineAndColumnOfTheFault) {
  // The repeated key sits on the third line after two spaces: its opening quote is in column 3 and
  // its closing quote in column 11. The error points at that last character.
  std::string text = "{\n  \"version\": 1,\n  \"version\": 2\n}";
  auto r = parse_model_config(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "duplicate field `version` at line 3 column 11");

  // Columns count characters, not bytes.
  r = parse_model_config("{\"版本\": 1, \"version\": true}");
  ASSERT_FALSE(r.ok());
  // Counting the brace as column 1, the two Chinese characters are columns 3 and 4 and true covers
  // 22 to 25, so the error points at its last letter. Each of those two characters takes 3 bytes,
  // so a byte count would give 29.
  EXPECT_EQ(r.error(), "invalid type: boolean `true`, expected u32 at line 1 column 25");
}

// Skipped values are never stored, so their depth costs neither stack nor memory.
TEST(ConfigRecords, UnknownValueOfGreatDepthIsSkipped) {
  // Deep enough that one stack frame per level would be likely to overflow the stack.
  constexpr int kDepth = 200000;
  std::string text = R"({"deep":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + R"(,"version":1})";
  auto r = parse_model_config(text);
  ASSERT_FALSE(r.ok());
  // A missing field can only be reported once the whole object has been read, so this error shows
  // that the parser got past the nested value and took in the version behind it.
  EXPECT_THAT(r.error(), HasSubstr("missing field `stt`"));
}

// ---- the manager

// Each test logs into its own capture, with MODEL_CONFIG_PATH unset, working in a fresh folder.
class ConfigManagerTest : public testing::Test {
 protected:
  // Also checks that each record comes from the manager, so a test that calls this fails if
  // another source logs into the capture.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& l : logs_->records()) {
      EXPECT_EQ(l.target, "core::config::manager");
      out.push_back(l.text);
    }
    return out;
  }
  // Creates the folder if needed, writes the text under the file name the search looks for, and
  // returns the full path. The default text is a minimal valid configuration with the provider
  // "cloud", which later checks rely on.
  fs::path make_config(const fs::path& folder, const std::string& text = R"({"version":1,"stt":{"provider":"cloud","local":{"pipeline":"p","models":{},"device":"cpu","load_on_startup":false},"cloud":{"enabled":true}}})") {
    fs::create_directories(folder);
    write_file(folder / "model_config.json", text);
    return folder / "model_config.json";
  }

  // Must stay declared before cwd_, which is built from its path: members are destroyed in reverse
  // order, so cwd_ goes while the folder still exists.
  TempDir dir_;
  LogCapture logs_;
  // A null value means unset, so a variable in the developer's own shell cannot steer the search.
  ScopedEnv config_env_{"MODEL_CONFIG_PATH", nullptr};
  ScopedCwd cwd_{dir_.path()};
};

// The path in the variable wins, then the executable's folder, then the working folder, then build
// below it. Each of the first four rows takes away the candidate that won before; the last shows
// that the variable's file is enough by itself.
TEST_F(ConfigManagerTest, SearchOrder) {
  // Which candidates exist, and which one is taken.
  struct Order {
    bool env, exe, cwd, dev;
    const char* taken;
  } orders[] = {
      {true, true, true, true, "env"},   {false, true, true, true, "exe"}, {false, false, true, true, "cwd"},
      {false, false, false, true, "dev"}, {true, false, false, false, "env"},
  };
  for (const auto& o : orders) {
    TempDir root;
    // A new empty root for each row, so files made for an earlier row cannot be found. The two
    // last candidates are looked up from the working folder, hence the move.
    fs::current_path(root.path());
    std::map<std::string, fs::path> where = {
        {"env", root / "elsewhere/custom.json"},
        {"exe", root / "bin/model_config.json"},
        {"cwd", root / "model_config.json"},
        {"dev", root / "build/model_config.json"},
    };
    fs::create_directories(root / "bin");
    // Same order as names below, so one index links a flag to its path.
    bool exists[] = {o.env, o.exe, o.cwd, o.dev};
    const char* names[] = {"env", "exe", "cwd", "dev"};
    for (int i = 0; i < 4; ++i) {
      if (!exists[i]) continue;
      fs::create_directories(where[names[i]].parent_path());
      // An empty object is no valid configuration, yet it is enough here: the search looks for a
      // file and does not parse it.
      write_file(where[names[i]], "{}");
    }
    ::setenv("MODEL_CONFIG_PATH", where["env"].c_str(), 1);  // names nothing unless created
    // The executable's folder is passed in, so the test does not depend on where its own binary
    // lies.
    auto p = core::config::find_config_path(root / "bin");
    ASSERT_TRUE(p.ok()) << p.error().full_description();
    EXPECT_EQ(*p, where[o.taken]) << o.taken;
  }
}

TEST_F(ConfigManagerTest, MissingEnvironmentFileIsPassedOverSilently) {
  ::setenv("MODEL_CONFIG_PATH", (dir_ / "nope.json").c_str(), 1);
  // On this platform a backslash is an ordinary character in a file name; it is there to test how
  // the path is quoted in the log.
  auto exe = make_config(dir_ / "exe\\folder");
  auto p = core::config::find_config_path(dir_ / "exe\\folder");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, exe);
  // One line, the taken path quoted with its backslash doubled; nothing about the variable.
  std::string quoted = "\"" + (dir_ / "exe\\\\folder").string() + "/model_config.json\"";
  // Exactly one line is expected, so a warning about the missing file named by the variable would
  // fail this.
  EXPECT_THAT(messages(), testing::ElementsAre("使用配置文件: " + quoted));
}

// Finding and loading fail separately: the search accepts anything that exists at the variable's
// path, even a folder, and the error comes only when it is read.
TEST_F(ConfigManagerTest, EnvironmentNamingAFolderIsTakenAndFailsToLoad) {
  fs::create_directories(dir_ / "folder");
  ::setenv("MODEL_CONFIG_PATH", "folder", 1);  // relative, kept as given
  auto m = ConfigManager::create();
  ASSERT_TRUE(m.ok());
  // The path stays relative and is not resolved, so the message below shows it just as it was
  // given.
  EXPECT_EQ(m->config_path(), fs::path("folder"));
  auto loaded = m->load_config();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(), "无法读取配置文件: \"folder\"");
  ASSERT_NE(loaded.error().cause(), nullptr);
  // The outer message names the file; the reason given by the system is kept one level down, as
  // the cause.
  EXPECT_THAT(loaded.error().cause()->message(), HasSubstr("Is a directory"));
}

// The variable is unset, the working folder is empty and the executable's folder does not exist,
// so no candidate is left. There is no cause, because no system call is to blame.
TEST_F(ConfigManagerTest, NothingFound) {
  auto p = core::config::find_config_path(dir_ / "no-exe");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(), "找不到 model_config.json 配置文件");
  EXPECT_EQ(p.error().cause(), nullptr);
}

TEST_F(ConfigManagerTest, UnknownWorkingFolderFailsWithTheSystemText) {
  fs::create_directories(dir_ / "gone");
  fs::current_path(dir_ / "gone");
  // Linux lets a process remove its own working folder; asking for the current path then fails
  // with "No such file or directory".
  fs::remove(dir_ / "gone");
  // With no executable folder and no variable, the search has to ask for the working folder, which
  // is the step that fails.
  auto p = core::config::find_config_path(std::nullopt);
  // Done before the assertions, because a failing ASSERT leaves the test at once and the process
  // would stay in a deleted folder.
  fs::current_path(dir_.path());
  ASSERT_FALSE(p.ok());
  EXPECT_THAT(p.error().message(), HasSubstr("No such file or directory"));
  EXPECT_EQ(p.error().cause(), nullptr);
}

TEST_F(ConfigManagerTest, LoadFailures) {
  // message is compared as a prefix, since the read error goes on with the path; cause has to
  // appear somewhere in the inner error.
  struct Bad {
    const char* name;
    std::string bytes;
    const char* message;
    const char* cause;
  } bad[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}", "配置文件 JSON 解析失败", "expected value at line 1 column 1"},
      {"another encoding", "{\"version\":1,\"stt\":{\"provider\":\"\xD4\xC6\"}}", "无法读取配置文件: ",
       "stream did not contain valid UTF-8"},
      {"not a config", "[]", "配置文件 JSON 解析失败", "invalid length 0"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    write_file(dir_ / "model_config.json", b.bytes);
    // A new manager for each row, so nothing cached from an earlier row can hide a failure.
    auto m = ConfigManager::create();
    ASSERT_TRUE(m.ok());
    auto r = m->load_config();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), testing::StartsWith(b.message));
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_THAT(r.error().cause()->message(), HasSubstr(b.cause));
  }
}

// Follows one manager through a first load, a change to a returned copy, a failed reload, the loss
// of its file and a move. The order matters: each step relies on the cache filled by the first.
TEST_F(ConfigManagerTest, CacheServesCopiesAndSurvivesTheFile) {
  auto path = make_config(dir_.path());
  auto m = ConfigManager::create();
  ASSERT_TRUE(m.ok());
  // Nothing cached yet: the first read loads.
  auto first = m->get_cached_config();
  ASSERT_TRUE(first.ok()) << first.error().full_description();
  // The log line shows that this call really loaded the file.
  EXPECT_THAT(messages(), testing::Contains("配置加载成功: version=1, provider=cloud"));

  // A caller's copy is its own.
  first->stt.provider = "changed";
  // The change above was made to the returned value; if the cache were handed out by reference,
  // this would read "changed".
  EXPECT_EQ(m->get_cached_config()->stt.provider, "cloud");

  // A failed load keeps the cache; a deleted file does not matter once cached.
  write_file(path, "{");
  // A lone brace is a truncated file. load_config reads the disk again even though a configuration
  // is cached, and has to report the error without emptying the cache.
  EXPECT_FALSE(m->load_config().ok());
  // From here on the file cannot be read at all, so every later success must come from the cache.
  fs::remove(path);
  auto again = m->get_cached_config();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->stt.provider, "cloud");

  // The manager moves (AppState holds it by value) and keeps its cache.
  ConfigManager moved = std::move(*m);
  // The file is already gone, so this succeeds only if the cached configuration moved along with
  // the manager.
  EXPECT_TRUE(moved.get_cached_config().ok());
}

TEST_F(ConfigManagerTest, GetConfigAnswersTheOuterMessageOnly) {
  ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  // The version is a string, so the file is found and read but refused by the parser.
  auto path = make_config(dir_.path(), "{\"version\": \"1\"}");
  auto m = ConfigManager::create();
  // The command takes the whole application state, which cannot be built without an open database.
  auto db = core::db::Database::open();
  ASSERT_TRUE(m.ok() && db.ok());
  // Both results are moved in, so m and db must not be used after this line.
  state::AppState s{std::move(m).value(), std::move(db).value()};
  auto answer = commands::get_config(s);
  ASSERT_FALSE(answer.ok());
  // The inner error about the version's type stays out of the answer: the caller gets the outer
  // message alone, with no line or column.
  EXPECT_EQ(answer.error(), "配置文件 JSON 解析失败");

  // Overwrites the file at the same path. The same state must then answer from the new text, so an
  // earlier failure must not be remembered.
  make_config(dir_.path());
  answer = commands::get_config(s);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->at("stt").at("provider"), "cloud");
}

// ---- through the command-line driver

std::string run(const std::string& command, int* status) {
  // Returns what the command writes to stdout. The status becomes its exit code, or -1 if it ended
  // in another way, such as by a signal. If the pipe cannot be opened the status is left alone, so
  // callers set it beforehand.
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Called only after the output has been read to its end: pclose waits for the command, which
  // could itself be waiting on a full pipe.
  int rc = ::pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TEST(ConfigCli, GetConfigPrintsExactlyTheWrittenBytes) {
  fs::path cli = fs::path(SORVANEL_BINARY_DIR) / "sorvanel-cli";
  // Checked first, because a missing binary would otherwise show up only as a puzzling status and
  // empty output.
  ASSERT_TRUE(fs::exists(cli)) << "build the sorvanel-cli target first";
  TempDir data;
  int status = -1;
  // The configuration is chosen through the variable, so the files beside the driver or in the
  // working folder play no part. Stderr is dropped so that log lines cannot mix with the bytes
  // being compared.
  std::string out = run("MODEL_CONFIG_PATH='" + (kFixtures / "full.json").string() + "' XDG_DATA_HOME='" + data.path().string() +
                            "' '" + cli.string() + "' call get_config '{}' 2>/dev/null",
                        &status);
  EXPECT_EQ(status, 0);
  // Compares the raw text without parsing it, so field order, spacing and the end of the output
  // all count. A deliberate change to the output format needs a new expected file.
  EXPECT_EQ(out, testing_support::read_file(kFixtures / "full.expected.json"));
}

// The file shipped beside the executable is itself a valid configuration.
TEST(ConfigCli, ShippedConfigurationReads) {
  // Read from the source folder and parsed directly, without the search or the manager, so a
  // failure here points at the file's own content.
  auto r = parse_model_config(testing_support::read_file(fs::path(SORVANEL_SOURCE_DIR) / "model_config.json"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stt.provider, "cloud");
}

}  // namespace
