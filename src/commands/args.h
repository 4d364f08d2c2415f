#pragma once
// Typed readers of a command's JSON arguments. A required argument must be present and of its
// kind; an optional one is absent when missing or null. Nothing is coerced: no number from a
// string, no boolean from a number, integers without fraction or exponent and within their width.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace commands {

using Json = nlohmann::ordered_json;

// Thrown by a reader; the dispatcher turns it into the call's rejection text.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

  std::string string(const char* key) const;
  std::optional<std::string> opt_string(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> opt_boolean(const char* key) const;
  int32_t int32(const char* key) const;
  std::optional<int32_t> opt_int32(const char* key) const;
  int64_t int64(const char* key) const;
  std::optional<int64_t> opt_int64(const char* key) const;
  uint64_t uint64(const char* key) const;
  std::optional<uint64_t> opt_uint64(const char* key) const;
  // A record argument: the JSON object, for the record's own reader.
  const Json& object(const char* key) const;
  const Json* opt_object(const char* key) const;
  // Any JSON value, for a record that has more than one form; null when missing or null.
  const Json* opt_value(const char* key) const { return find(key); }

  // Rejects the call for a record field that the record's reader refused.
  [[noreturn]] void refuse(const char* key, std::string_view why) const;
  std::string_view command() const { return command_; }

 private:
  const Json* find(const char* key) const;  // null when missing or null
  const Json& required(const char* key) const;
  std::string_view command_;
  const Json& object_;
};

// Integer reading shared with record readers: the value when `v` is a JSON integer in [lo, hi].
std::optional<int64_t> json_int_in(const Json& v, int64_t lo, int64_t hi);
std::optional<uint64_t> json_uint(const Json& v);

}  // namespace commands
