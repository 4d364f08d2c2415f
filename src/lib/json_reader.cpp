/*
 * Reads typed fields out of a JSON object by key and throws when a value can't be accepted. A
 * typed read first goes through required or optional, which settle a non-object record, a missing
 * key and null, and then checks and converts the value. A failed check becomes a Refusal, which
 * the caller's wording function turns into the text that refuse throws. The reader holds only a
 * reference to the record, so the record must outlive it and the references and pointers it
 * returns.
 */
#include "lib/json_reader.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace lib {

using Problem = Refusal::Problem;

const char* kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    default: return "binary data";
  }
}

std::optional<int64_t> json_int_in(const Json& v, int64_t lo, int64_t hi) {
  // Must come before the signed branch, because is_number_integer is true for unsigned values as
  // well: read as int64_t, 2^63 would turn negative and could pass the range check.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    auto i = static_cast<int64_t>(u);
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  if (v.is_number_integer()) {
    auto i = v.get<int64_t>();
    if (i < lo || i > hi) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

std::optional<uint64_t> json_uint(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // A value built in code rather than parsed can be stored as signed and still be non-negative.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

std::optional<float> json_f32(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  // The negated comparison also turns away NaN, which compares false with everything. 1e39 exceeds
  // the largest float, about 3.4e38, and gives nullopt; 0.1 passes and merely loses precision.
  if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max()))) return std::nullopt;
  return static_cast<float>(d);
}

std::string f32_range_text(const Json& v, const char* key) {
  return fmt::format("invalid value: {} for `{}`, expected a 32-bit floating-point number", v.dump(), key);
}

// ---------------------------------------------------------------- the reader

void JsonReader::refuse(const Refusal& refusal) const { throw ArgumentError(wording_(refusal)); }

void JsonReader::require_object() const {
  if (!record_.is_object()) refuse({Problem::NotAnObject, nullptr, &record_, Want::Object});
}

// Absent and null both give nullptr, but a record that isn't an object throws: the lookup alone
// would report the key as absent and hide the mistake.
const Json* JsonReader::optional(const char* key, Want want) const {
  if (!record_.is_object()) refuse({Problem::NotAnObject, key, &record_, want});
  auto it = record_.find(key);
  if (it == record_.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& JsonReader::required(const char* key, Want want) const {
  if (!record_.is_object()) refuse({Problem::NotAnObject, key, &record_, want});
  auto it = record_.find(key);
  // refuse doesn't return, so the iterator is valid when it is dereferenced below.
  if (it == record_.end()) refuse({Problem::Missing, key, nullptr, want});
  if (it->is_null()) refuse({Problem::Null, key, &*it, want});
  return *it;
}

// Want::Object only fills in the refusal for a non-object record; the value found may be of any
// kind.
const Json* JsonReader::find(const char* key) const { return optional(key, Want::Object); }

const Json& JsonReader::value(const char* key) const {
  if (!record_.is_object()) refuse({Problem::NotAnObject, key, &record_, Want::Object});
  auto it = record_.find(key);
  if (it == record_.end()) refuse({Problem::Missing, key, nullptr, Want::Object});
  return *it;
}

namespace {

// The reading of one kind: the wanted kind, and how a value of it is taken.
template <class T>
struct Kind;
template <>
struct Kind<std::string> {
  static constexpr Want want = Want::String;
  static std::optional<std::string> take(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  }
};
template <>
struct Kind<bool> {
  static constexpr Want want = Want::Boolean;
  static std::optional<bool> take(const Json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  }
};

// Shared base of the integer kinds: T sets the width, W the kind named in a refusal. uint64_t
// takes its own path because its upper half doesn't fit json_int_in's int64_t limits.
template <class T, Want W>
struct Integer {
  static constexpr Want want = W;
  static std::optional<T> take(const Json& v) {
    if constexpr (std::is_same_v<T, uint64_t>) {
      return json_uint(v);
    } else {
      // The limits of T make the cast below lossless: for int32_t, 2147483648 is one past the
      // maximum and gives nullopt.
      auto i = json_int_in(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
      if (!i) return std::nullopt;
      return static_cast<T>(*i);
    }
  }
};
template <>
struct Kind<int32_t> : Integer<int32_t, Want::I32> {};
template <>
struct Kind<int64_t> : Integer<int64_t, Want::I64> {};
template <>
struct Kind<uint64_t> : Integer<uint64_t, Want::U64> {};
template <>
struct Kind<uint32_t> : Integer<uint32_t, Want::U32> {};

// A value that did not take: of another kind, or out of range for it.
Problem why_not(const Json& v, Want want) {
  // An integer that didn't take can only have been out of range. Asked for as I32, 3000000000 is
  // OutOfRange, while 3.0 is WrongKind because it is stored as a float.
  switch (want) {
    case Want::I32:
    case Want::I64:
    case Want::U64:
    case Want::U32: return v.is_number_integer() ? Problem::OutOfRange : Problem::WrongKind;
    case Want::F32: return v.is_number() ? Problem::OutOfRange : Problem::WrongKind;
    default: return Problem::WrongKind;
  }
}

}  // namespace

// Defines a required reader and its opt_ twin for a type that has a Kind. Both refuse a value that
// doesn't take; absent or null throws from the first and gives nullopt from the second.
#define READERS(T, name)                                                        \
  T JsonReader::name(const char* key) const {                                   \
    const Json& v = required(key, Kind<T>::want);                               \
    auto r = Kind<T>::take(v);                                                  \
    if (!r) refuse({why_not(v, Kind<T>::want), key, &v, Kind<T>::want});        \
    return *r;                                                                  \
  }                                                                             \
  std::optional<T> JsonReader::opt_##name(const char* key) const {              \
    const Json* v = optional(key, Kind<T>::want);                               \
    if (v == nullptr) return std::nullopt;                                      \
    auto r = Kind<T>::take(*v);                                                 \
    if (!r) refuse({why_not(*v, Kind<T>::want), key, v, Kind<T>::want});        \
    return r;                                                                   \
  }

READERS(std::string, string)
READERS(bool, boolean)
READERS(int32_t, int32)
READERS(int64_t, int64)
READERS(uint64_t, uint64)
#undef READERS

std::optional<uint32_t> JsonReader::opt_uint32(const char* key) const {
  // Written out because READERS would also define a required uint32, which the class doesn't
  // declare.
  const Json* v = optional(key, Want::U32);
  if (v == nullptr) return std::nullopt;
  auto r = Kind<uint32_t>::take(*v);
  if (!r) refuse({why_not(*v, Want::U32), key, v, Want::U32});
  return r;
}

bool JsonReader::boolean_or(const char* key, bool fallback) const {
  // Without this check a non-object record would quietly give the fallback, as contains is false
  // for it.
  if (!record_.is_object()) refuse({Problem::NotAnObject, key, &record_, Want::Boolean});
  // contains is true for a key that holds null, so null goes on to boolean and is refused there.
  if (!record_.contains(key)) return fallback;
  return boolean(key);
}

namespace {
// The optional handed back holds a value, since refuse throws otherwise; f32_or relies on this
// when it dereferences.
std::optional<float> take_f32(const JsonReader& reader, const char* key, const Json& v) {
  auto f = json_f32(v);
  if (!f) reader.refuse({why_not(v, Want::F32), key, &v, Want::F32});
  return f;
}
}  // namespace

float JsonReader::f32_or(const char* key, float fallback) const {
  if (!record_.is_object()) refuse({Problem::NotAnObject, key, &record_, Want::F32});
  if (!record_.contains(key)) return fallback;
  return *take_f32(*this, key, required(key, Want::F32));
}

std::optional<float> JsonReader::opt_f32(const char* key) const {
  const Json* v = optional(key, Want::F32);
  if (v == nullptr) return std::nullopt;
  return take_f32(*this, key, *v);
}

std::optional<int> JsonReader::opt_rounded(const char* key, double bound) const {
  const Json* v = optional(key, Want::Number);
  if (v == nullptr) return std::nullopt;
  if (!v->is_number()) refuse({Problem::WrongKind, key, v, Want::Number});
  double d = v->get<double>();
  // Checked before rounding: with a bound of 100, 100.4 is refused though it would round to 100.
  // The bound has to lie within int's range for the cast below. Halves round away from zero, so
  // -2.5 gives -3.
  if (!std::isfinite(d) || std::fabs(d) > bound) refuse({Problem::OutOfRange, key, v, Want::Number});
  return static_cast<int>(std::lround(d));
}

const Json& JsonReader::record(const char* key) const {
  const Json& v = required(key, Want::Record);
  if (!v.is_object() && !v.is_array()) refuse({Problem::WrongKind, key, &v, Want::Record});
  return v;
}

const Json* JsonReader::opt_record(const char* key) const {
  const Json* v = optional(key, Want::Record);
  if (v != nullptr && !v->is_object() && !v->is_array()) refuse({Problem::WrongKind, key, v, Want::Record});
  return v;
}

const Json* JsonReader::opt_array(const char* key) const {
  const Json* v = optional(key, Want::Array);
  if (v != nullptr && !v->is_array()) refuse({Problem::WrongKind, key, v, Want::Array});
  return v;
}

}  // namespace lib
