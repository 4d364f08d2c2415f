#pragma once
// The page's key-value store files (secure.dat): one JSON object per file in the per-user data
// folder. Every "apiKey" value, at any depth, is written sealed with a per-user key kept beside
// the file (libsodium secretbox, key file 0600); a value found in clear text is still read and is
// sealed on the next save.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/error.h"

namespace platform {

using StoreJson = nlohmann::ordered_json;

// The per-user folder of the shell's own files: <roaming data>/<app identifier>.
std::filesystem::path shell_data_folder();

// A store name is a plain file name of letters, digits, ".", "_" and "-", not starting with ".";
// anything else (folders, "..", absolute paths) is refused with a text naming it.
lib::Status<std::string> check_store_name(std::string_view name);

// The secret of the sealed values: 32 random bytes in a 0600 file.
class SealingKey {
 public:
  // Reads the key file; creates it with a fresh random key when it does not exist. A file that
  // exists but cannot be read or has the wrong size is an error (it is never replaced).
  static lib::Result<SealingKey, std::string> load_or_create(const std::filesystem::path& key_file);
  // "secretbox:v1:" followed by base64 of nonce and ciphertext.
  std::string seal(std::string_view clear) const;
  lib::Result<std::string, std::string> open(std::string_view sealed) const;
  static bool is_sealed(std::string_view value);

 private:
  std::array<unsigned char, 32> key_{};
};

class KeyValueStore {
 public:
  // Opens <folder>/<name> (a missing file is an empty store) with the key file <folder>/secure.key.
  static lib::Result<KeyValueStore, std::string> open(const std::filesystem::path& folder, std::string_view name);

  std::optional<StoreJson> get(const std::string& key) const;
  void set(const std::string& key, StoreJson value);
  bool remove(const std::string& key);
  std::vector<std::string> keys() const;
  // Writes the whole store (sealed apiKey values) through a temporary file and a rename.
  lib::Status<std::string> save() const;

  const std::filesystem::path& path() const { return path_; }
  // Sealed values that could not be opened when the file was read (their keys were cleared).
  const std::vector<std::string>& unreadable() const { return unreadable_; }

 private:
  KeyValueStore(std::filesystem::path path, SealingKey key) : path_(std::move(path)), key_(key) {}
  std::filesystem::path path_;
  SealingKey key_;
  StoreJson values_ = StoreJson::object();
  std::vector<std::string> unreadable_;
};

}  // namespace platform
