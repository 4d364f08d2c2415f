#pragma once
// Typed readers of a command's JSON arguments. A required argument must be present and of its
// kind; an optional one is absent when missing or null. Nothing is coerced: no number from a
// string, no boolean from a number, integers without fraction or exponent and within their width.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/error.h"

namespace commands {

using Json = nlohmann::ordered_json;
// A command's answer: its JSON value, or the error text that rejects the call.
using Answer = lib::Result<Json, std::string>;
// Test seam (Dispatcher::probe_handler): stands in for one command's handler behind the same
// argument reading and receives, as a JSON array, the values the handler would have been given
// (the injected `state` and `app` left out, an absent optional as null).
using HandlerProbe = std::function<Answer(const Json& values)>;

// Thrown by a reader; the dispatcher turns it into the call's rejection text.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Args {
 public:
  Args(std::string_view command, const Json& object, const HandlerProbe* probe = nullptr)
      : command_(command), object_(object), probe_(probe) {}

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
  // A record argument, for the record's own reader: a JSON object (fields by key) or a JSON
  // array (fields in declaration order); the reader refuses bad fields through refuse().
  const Json& object(const char* key) const;
  const Json* opt_object(const char* key) const;

  // Rejects the call for a record field that the record's reader refused.
  [[noreturn]] void refuse(const char* key, std::string_view why) const;
  std::string_view command() const { return command_; }
  const HandlerProbe* probe() const { return probe_; }

 private:
  const Json* find(const char* key) const;  // null when missing or null
  const Json& required(const char* key) const;
  std::string_view command_;
  const Json& object_;
  const HandlerProbe* probe_;
};

// What a JSON value is, as the refusal texts name it: "null", "a boolean", "an integer" ...
const char* kind_of(const Json& v);

// Integer reading shared with record readers: the value when `v` is a JSON integer in [lo, hi].
std::optional<int64_t> json_int_in(const Json& v, int64_t lo, int64_t hi);
std::optional<uint64_t> json_uint(const Json& v);
// A JSON number as a 32-bit float; none for anything else and for a number beyond the float
// range (the conversion would be undefined, and an infinity goes back out as null).
std::optional<float> json_f32(const Json& v);
// The refusal of a record field `key` whose number json_f32 did not take.
std::string f32_range_text(const Json& v, const char* key);

}  // namespace commands
