#pragma once
// The one reader of JSON records: a command's arguments, a shell operation's arguments, and the
// records inside them (the language-model request, the voice-activity settings). A value must be
// of its kind; nothing is coerced: no number from a string, no boolean from a number, integers
// without fraction or exponent and within their width. Each caller words the refusals as its peer
// expects them; the reader throws the worded text as an ArgumentError.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace lib {

using Json = nlohmann::ordered_json;

// A refused argument; its text is what the caller answers.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the reader asked of a value.
enum class Want { String, Boolean, I32, I64, U64, U32, Number, F32, Record, Array, Object };

// Why a value was refused.
struct Refusal {
  enum class Problem {
    NotAnObject,  // the arguments (or the record) are not a JSON object
    Missing,      // a required key is absent
    Null,         // a required key holds null
    WrongKind,    // a value of another kind
    OutOfRange,   // of the right kind, but not a value of the wanted type
  };
  Problem problem;
  const char* key;    // null for a record that is not an object as a whole
  const Json* value;  // what was refused (the whole record for NotAnObject); null when missing
  Want want;
};

// Turns a refusal into the text the caller answers.
using Wording = std::function<std::string(const Refusal&)>;

class JsonReader {
 public:
  JsonReader(const Json& record, Wording wording) : record_(record), wording_(std::move(wording)) {}

  // Refuses a record that is not a JSON object at all (otherwise each read refuses on its own).
  void require_object() const;

  std::string string(const char* key) const;
  std::optional<std::string> opt_string(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> opt_boolean(const char* key) const;
  // Missing: the fallback; null is refused.
  bool boolean_or(const char* key, bool fallback) const;
  int32_t int32(const char* key) const;
  std::optional<int32_t> opt_int32(const char* key) const;
  int64_t int64(const char* key) const;
  std::optional<int64_t> opt_int64(const char* key) const;
  uint64_t uint64(const char* key) const;
  std::optional<uint64_t> opt_uint64(const char* key) const;
  std::optional<uint32_t> opt_uint32(const char* key) const;
  // Any JSON number kept as a 32-bit float. Missing: the fallback; null is refused.
  float f32_or(const char* key, float fallback) const;
  // The same, missing or null being none.
  std::optional<float> opt_f32(const char* key) const;
  // Any JSON number, rounded to the nearest integer; refused (OutOfRange) when not finite or
  // beyond ±bound.
  std::optional<int> opt_rounded(const char* key, double bound) const;
  // A record for its own reader: a JSON object (fields by key) or a JSON array (fields in
  // declaration order).
  const Json& record(const char* key) const;
  const Json* opt_record(const char* key) const;
  const Json* opt_array(const char* key) const;
  // The value as it stands, null included; only a missing key is refused.
  const Json& value(const char* key) const;
  // The value, or null when it is missing or null.
  const Json* find(const char* key) const;

  [[noreturn]] void refuse(const Refusal& refusal) const;
  const Json& json() const { return record_; }

 private:
  const Json& required(const char* key, Want want) const;
  const Json* optional(const char* key, Want want) const;
  const Json& record_;
  Wording wording_;
};

// What a JSON value is, as refusal texts name it: "null", "a boolean", "an integer" ...
const char* kind_of(const Json& v);

// The value when `v` is a JSON integer in [lo, hi].
std::optional<int64_t> json_int_in(const Json& v, int64_t lo, int64_t hi);
std::optional<uint64_t> json_uint(const Json& v);
// A JSON number as a 32-bit float; none for anything else and for a number beyond the float
// range (the conversion would be undefined, and an infinity goes back out as null).
std::optional<float> json_f32(const Json& v);
// "invalid value: <v> for `<key>`, expected a 32-bit floating-point number"
std::string f32_range_text(const Json& v, const char* key);

}  // namespace lib
