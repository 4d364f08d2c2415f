/*
 * Keeps a JSON object in memory in clear text and on disk with its "apiKey" strings encrypted.
 * Opening a store checks the name, makes the folder, loads or creates the key, then parses the
 * file and opens the sealed values in place. Reads and changes after that touch only memory, so a
 * change reaches the disk only through save(), which seals a copy and writes it. The key file and
 * the store files go through the same private-file writer, the first refusing to replace and the
 * second replacing.
 */
#include "platform/store.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/base64.h"
#include "lib/error.h"
#include "lib/product.h"
#include "lib/text.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSealedPrefix = "secretbox:v1:";
constexpr const char* kKeyFileName = "secure.key";
constexpr const char* kApiKey = "apiKey";

bool sodium_ready() {
  // sodium_init() returns 1 when the library is already initialised, so only a negative result is
  // a failure. The static keeps the first outcome for later calls.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Writes the bytes to a fresh 0600 file beside `target` and renames it over `target`, so that a
// failure leaves the old file whole. An exclusive write never replaces a file that is there.
lib::Status<std::string> write_private_file(const fs::path& target, std::string_view bytes, bool exclusive) {
  auto file = platform::PendingFile::create(target.parent_path(), target.filename().string(),
                                            {.mode = 0600, .exact_mode = true});
  auto cannot_write = [](const platform::FileError& e) {
    return lib::fail("无法写入 " + lib::quoted(e.path) + ": " + lib::os_error_text(e.code));
  };
  if (!file) return cannot_write(file.error());
  // Any failure up to finish() returns before the file is placed, so the target has not been
  // touched yet.
  auto written = file->write(bytes);
  if (written) written = file->finish();
  if (!written) return cannot_write(written.error());
  // The key file: never replace one that appeared meanwhile.
  auto placed = exclusive ? file->place_new(target) : file->replace(target);
  if (!placed)
    return lib::fail((exclusive ? "无法创建 " : "无法写入 ") + lib::quoted(placed.error().path) + ": " +
                     lib::os_error_text(placed.error().code));
  return lib::Unit{};
}

lib::Status<std::string> ensure_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return lib::fail("无法创建文件夹 " + lib::quoted(folder) + ": " + ec.message());
  return lib::Unit{};
}

// Applies `fn` to every string value stored under the key "apiKey", at any depth.
template <class F>
void for_each_api_key(StoreJson& node, F&& fn) {
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      // An "apiKey" holding an object or array is not passed to fn but searched like any other
      // value. For {"a":{"apiKey":"x"},"b":[{"apiKey":"y"}]} fn runs twice, on "x" and "y". It
      // gets a reference and may overwrite the value, but must not add or remove keys during the
      // walk.
      if (it.key() == kApiKey && it.value().is_string()) fn(it.value());
      else for_each_api_key(it.value(), fn);
    }
  } else if (node.is_array()) {
    for (auto& v : node) for_each_api_key(v, fn);
  }
}

}  // namespace

fs::path shell_data_folder() {
  auto base = platform::roaming_data_folder();
  return (base ? *base : fs::path()) / lib::kAppIdentifier;
}

lib::Status<std::string> check_store_name(std::string_view name) {
  // Refusing a leading dot rules out "." and ".."; the loop below refuses separators and, being
  // bytewise, every non-ASCII character. The limit of 128 is therefore in bytes.
  bool ok = !name.empty() && name.size() <= 128 && name[0] != '.';
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '_' || c == '-';
    ok = ok && allowed;
  }
  if (!ok) return lib::fail("存储文件名无效: " + lib::quoted(name));
  return lib::Unit{};
}

lib::Result<SealingKey, std::string> SealingKey::load_or_create(const fs::path& key_file) {
  if (!sodium_ready()) return lib::fail(std::string("无法初始化加密库"));
  SealingKey k;
  auto file = platform::ReadOnlyFile::open(key_file, {.follow_links = false});
  if (file) {
    // One byte more than a key: a longer file is damaged all the same.
    auto bytes = file->read_to_end(k.key_.size() + 1, k.key_.size() + 1);
    // A file over the read limit is let through here, so that it gets the same "damaged" message
    // below as one that is too short.
    if (!bytes && bytes.error() != std::errc::file_too_large)
      return lib::fail("无法读取密钥文件 " + lib::quoted(key_file) + ": " + lib::os_error_text(bytes.error()));
    if (!bytes || bytes->size() != k.key_.size()) {
      // The buffer may hold part of a real key, so it is wiped before its memory is released.
      if (bytes) sodium_memzero(bytes->data(), bytes->size());
      return lib::fail("密钥文件已损坏: " + lib::quoted(key_file));
    }
    std::memcpy(k.key_.data(), bytes->data(), k.key_.size());
    sodium_memzero(bytes->data(), bytes->size());
    return k;
  }
  // Only a missing file leads to a new key. Generating one after any other failure would leave the
  // values sealed under the old key impossible to open.
  if (file.error() != std::errc::no_such_file_or_directory)
    return lib::fail("无法读取密钥文件 " + lib::quoted(key_file) + ": " + lib::os_error_text(file.error()));
  crypto_secretbox_keygen(k.key_.data());
  auto written = write_private_file(
      key_file, std::string_view(reinterpret_cast<const char*>(k.key_.data()), k.key_.size()), true);
  if (!written) {
    // Another start created it first: use that one.
    if (fs::exists(key_file)) return load_or_create(key_file);
    return lib::fail(written.error());
  }
  return k;
}

// substr() clamps the length, so a value shorter than the prefix simply compares unequal.
bool SealingKey::is_sealed(std::string_view value) { return value.substr(0, kSealedPrefix.size()) == kSealedPrefix; }

std::string SealingKey::seal(std::string_view clear) const {
  // The box is nonce (24 bytes), then authentication tag (16), then ciphertext as long as the
  // clear text: a 10-byte value gives 50 bytes before base64.
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(box.data());
  // The nonce must be in place before the encryption, which reads it from the front of the box. It
  // is fresh for each call because secretbox must not reuse one under the same key, so sealing the
  // same value twice gives different text.
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(clear.data()),
                        clear.size(), out, key_.data());
  return std::string(kSealedPrefix) + lib::base64_encode(box);
}

lib::Result<std::string, std::string> SealingKey::open(std::string_view sealed) const {
  if (!is_sealed(sealed)) return lib::fail(std::string("不是加密的值"));
  auto bytes = lib::base64_decode(sealed.substr(kSealedPrefix.size()));
  if (!bytes) return lib::fail("加密值已损坏: " + bytes.error());
  const auto& b = bytes.value();
  // Checked before the subtraction below, which is unsigned: 39 bytes minus 40 would wrap to a
  // huge size. Exactly 40 bytes is valid and opens to an empty string.
  if (b.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return lib::fail(std::string("加密值过短"));
  std::string clear(b.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()), b.data() + crypto_secretbox_NONCEBYTES,
                                 b.size() - crypto_secretbox_NONCEBYTES, b.data(), key_.data()) != 0)
    return lib::fail(std::string("无法解密（密钥不匹配或数据被改动）"));
  return clear;
}

lib::Result<KeyValueStore, std::string> KeyValueStore::open(const fs::path& folder, std::string_view name) {
  if (auto ok = check_store_name(name); !ok) return lib::fail(ok.error());
  if (auto ok = ensure_folder(folder); !ok) return lib::fail(ok.error());
  auto key = SealingKey::load_or_create(folder / kKeyFileName);
  if (!key) return lib::fail(key.error());
  KeyValueStore store(folder / std::string(name), key.value());

  std::ifstream in(store.path_, std::ios::binary);
  if (!in) {
    if (!fs::exists(store.path_)) return store;
    return lib::fail("无法读取存储文件 " + lib::quoted(store.path_));
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // A file of nothing but whitespace counts as an empty store instead of a JSON error.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return store;
  StoreJson parsed;
  try {
    parsed = StoreJson::parse(text);
  } catch (const std::exception& e) {
    return lib::fail("存储文件不是有效的 JSON " + lib::quoted(store.path_) + ": " + e.what());
  }
  if (!parsed.is_object()) return lib::fail("存储文件的内容不是 JSON 对象: " + lib::quoted(store.path_));
  for_each_api_key(parsed, [&](StoreJson& v) {
    const std::string& s = v.get_ref<const std::string&>();
    if (!SealingKey::is_sealed(s)) return;  // written in clear by hand or by an older version: read as is
    auto clear = store.key_.open(s);
    if (clear) {
      // This assignment ends the string that s refers to; the clear text is a separate string, so
      // s must not be used after it.
      v = clear.value();
    } else {
      // One value that cannot be opened does not fail the whole store: its error text is kept for
      // unreadable() and the other values still load.
      store.unreadable_.push_back(clear.error());
      v = "";
    }
  });
  store.values_ = std::move(parsed);
  return store;
}

// A missing key gives nullopt, while a key stored with JSON null gives a value that is null. The
// result is a copy.
std::optional<StoreJson> KeyValueStore::get(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

// values_ must be a JSON object for this indexing; open() refuses any other top-level value. A new
// key goes to the end, an existing one keeps its place.
void KeyValueStore::set(const std::string& key, StoreJson value) { values_[key] = std::move(value); }

bool KeyValueStore::remove(const std::string& key) { return values_.erase(key) != 0; }

std::vector<std::string> KeyValueStore::keys() const {
  std::vector<std::string> out;
  for (auto it = values_.begin(); it != values_.end(); ++it) out.push_back(it.key());
  return out;
}

lib::Status<std::string> KeyValueStore::save() const {
  // Sealing works on a copy so that get() goes on returning clear text after a save.
  StoreJson sealed = values_;
  for_each_api_key(sealed, [&](StoreJson& v) {
    // Sealed without asking is_sealed(): text that was set with the prefix already on it gets a
    // second layer, and the single open() at load gives it back as it was set.
    v = key_.seal(v.get_ref<const std::string&>());
  });
  if (auto ok = ensure_folder(path_.parent_path()); !ok) return ok;
  // Invalid UTF-8 in a string becomes U+FFFD here; the default handler would throw out of save().
  std::string text = sealed.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return write_private_file(path_, text, false);
}

}  // namespace platform
