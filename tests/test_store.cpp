// The page's key-value store file: API keys are never written in clear, clear ones are read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/store.h"
#include "test_support.h"

namespace {

using platform::KeyValueStore;
using platform::SealingKey;
using platform::StoreJson;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Keeps the nine permission bits. The struct starts zeroed, so a missing file gives 0 and fails
// the comparison with 0600.
int mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns one.
KeyValueStore open_store(const TempDir& dir) {
  auto s = KeyValueStore::open(dir.path(), "secure.dat");
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
  return std::move(s).value();
}

TEST(Store, EveryApiKeyIsSealedOnDiskAndReadBackInClear) {
  TempDir dir;
  {
    // The inner scope ends the first store, so what is read later can come from the disk alone.
    auto store = open_store(dir);
    store.set("server_config", StoreJson::parse(R"({"nodeId":"n1","apiKey":"sk-server-111"})"));
    // Puts keys inside an object and inside a list in an object, so sealing must go down through
    // all levels.
    store.set("llm_configs", StoreJson::parse(R"({"a":{"apiKey":"sk-llm-222","baseUrl":"https://x"},
                                                 "b":{"list":[{"apiKey":"sk-deep-333"}]}})"));
    // An empty key is the edge case: it must come back empty and not be listed as unreadable.
    store.set("llm_active", StoreJson::parse(R"({"id":"a","apiKey":""})"));
    ASSERT_TRUE(store.save().ok());
  }
  std::string text = read_file(dir / "secure.dat");
  for (const char* secret : {"sk-server-111", "sk-llm-222", "sk-deep-333"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_NE(text.find("secretbox:v1:"), std::string::npos);
  EXPECT_NE(text.find("\"nodeId\": \"n1\""), std::string::npos) << "other values stay readable";
  EXPECT_EQ(mode_of(dir / "secure.dat"), 0600);
  EXPECT_EQ(mode_of(dir / "secure.key"), 0600);

  // Opens the folder anew, so the sealing key has to come from secure.key for the values to open.
  auto again = open_store(dir);
  // Comparing the dump also checks the order: nodeId still stands before apiKey.
  EXPECT_EQ(again.get("server_config")->dump(), R"({"nodeId":"n1","apiKey":"sk-server-111"})");
  EXPECT_EQ((*again.get("llm_configs"))["b"]["list"][0]["apiKey"], "sk-deep-333");
  EXPECT_EQ((*again.get("llm_active"))["apiKey"], "");
  EXPECT_FALSE(again.get("missing").has_value());
  EXPECT_TRUE(again.unreadable().empty());
}

// Saving without any set() in between must be enough to seal a key typed in by hand. The last
// check reads it back through its sealed form.
TEST(Store, AClearValueWrittenByHandIsReadAndSealedOnTheNextSave) {
  TempDir dir;
  write_file(dir / "secure.dat", R"({"server_config":{"apiKey":"typed-in-clear","nodeId":"n2"}})");
  auto store = open_store(dir);
  EXPECT_EQ((*store.get("server_config"))["apiKey"], "typed-in-clear");
  ASSERT_TRUE(store.save().ok());
  EXPECT_EQ(read_file(dir / "secure.dat").find("typed-in-clear"), std::string::npos);
  EXPECT_EQ((*open_store(dir).get("server_config"))["apiKey"], "typed-in-clear");
}

TEST(Store, MissingOrEmptyFileIsAnEmptyStore) {
  TempDir dir;
  EXPECT_TRUE(open_store(dir).keys().empty());
  // A file of nothing but white space is treated like a missing one, although it is not valid
  // JSON.
  write_file(dir / "secure.dat", "  \n");
  EXPECT_TRUE(open_store(dir).keys().empty());
}

TEST(Store, BrokenFilesAndNamesAreRefusedWithoutTouchingAnything) {
  TempDir dir;
  write_file(dir / "secure.dat", "{not json");
  auto broken = KeyValueStore::open(dir.path(), "secure.dat");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("不是有效的 JSON"), std::string::npos);
  EXPECT_EQ(read_file(dir / "secure.dat"), "{not json");

  // Valid JSON, but the top level has to be an object.
  write_file(dir / "array.dat", "[1,2]");
  EXPECT_FALSE(KeyValueStore::open(dir.path(), "array.dat").ok());

  // Covers a step up, an absolute path, a subfolder, a leading dot, an empty name and a space.
  for (const char* name : {"../secure.dat", "/etc/passwd", "sub/secure.dat", ".hidden", "", "a b"}) {
    auto r = KeyValueStore::open(dir.path(), name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_NE(r.error().find("存储文件名无效"), std::string::npos) << r.error();
  }
}

TEST(Store, SealedValuesOfAnotherKeyAreClearedNotKept) {
  TempDir dir;
  {
    auto store = open_store(dir);
    store.set("server_config", StoreJson::parse(R"({"apiKey":"sk-old"})"));
    ASSERT_TRUE(store.save().ok());
  }
  // The key file is gone (a new profile copied over): the old value cannot be opened.
  std::filesystem::remove(dir / "secure.key");
  // Opening succeeds with a new key. The value that no longer opens becomes empty, so its sealed
  // text cannot be taken for an API key, and unreadable() reports the loss.
  auto store = open_store(dir);
  EXPECT_EQ((*store.get("server_config"))["apiKey"], "");
  EXPECT_EQ(store.unreadable().size(), 1u);
}

// Writing a new key over a damaged one would make all values sealed with the old key unopenable
// for good, so opening fails and the file keeps its bytes.
TEST(Store, ADamagedKeyFileIsAnErrorAndIsNeverReplaced) {
  TempDir dir;
  write_file(dir / "secure.key", "short");
  auto r = KeyValueStore::open(dir.path(), "secure.dat");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("密钥文件已损坏"), std::string::npos);
  EXPECT_EQ(read_file(dir / "secure.key"), "short");
}

TEST(SealingKeyTest, TamperedOrForeignSealedTextDoesNotOpen) {
  TempDir dir;
  auto key = SealingKey::load_or_create(dir / "k");
  ASSERT_TRUE(key.ok());
  std::string sealed = key->seal("秘密");
  EXPECT_EQ(key->open(sealed).value(), "秘密");
  EXPECT_NE(key->seal("秘密"), sealed) << "a fresh nonce every time";

  std::string tampered = sealed;
  // The third character from the end lies before any base64 padding, and choosing between A and B
  // makes sure it really changes.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(key->open(tampered).ok());
  // The right prefix with too little data behind it, then one with characters outside the base64
  // alphabet.
  EXPECT_FALSE(key->open("secretbox:v1:AAAA").ok());
  EXPECT_FALSE(key->open("secretbox:v1:!!").ok());

  // A second key file gives a different key, under which intact text must fail as well.
  auto other = SealingKey::load_or_create(dir / "other");
  EXPECT_FALSE(other->open(sealed).ok());
}

}  // namespace
