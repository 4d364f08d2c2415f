#include "commands/args.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace commands {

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
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

std::optional<float> json_f32(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max()))) return std::nullopt;
  return static_cast<float>(d);
}

std::string f32_range_text(const Json& v, const char* key) {
  return fmt::format("invalid value: {} for `{}`, expected a 32-bit floating-point number", v.dump(), key);
}

void Args::refuse(const char* key, std::string_view why) const {
  throw ArgumentError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why));
}

const Json* Args::find(const char* key) const {
  if (!object_.is_object()) refuse(key, "the arguments are not a JSON object");
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& Args::required(const char* key) const {
  if (!object_.is_object()) refuse(key, "the arguments are not a JSON object");
  auto it = object_.find(key);
  if (it == object_.end()) refuse(key, fmt::format("command {} missing required key {}", command_, key));
  if (it->is_null()) refuse(key, "null is not allowed for a required argument");
  return *it;
}

#define READ_KIND(expr, what)                                                              \
  do {                                                                                     \
    if (!(expr)) refuse(key, fmt::format("invalid type: {}, expected {}", kind_of(v), what)); \
  } while (0)

std::string Args::string(const char* key) const {
  const Json& v = required(key);
  READ_KIND(v.is_string(), "a string");
  return v.get<std::string>();
}
std::optional<std::string> Args::opt_string(const char* key) const {
  const Json* p = find(key);
  if (p == nullptr) return std::nullopt;
  const Json& v = *p;
  READ_KIND(v.is_string(), "a string");
  return v.get<std::string>();
}
bool Args::boolean(const char* key) const {
  const Json& v = required(key);
  READ_KIND(v.is_boolean(), "a boolean");
  return v.get<bool>();
}
std::optional<bool> Args::opt_boolean(const char* key) const {
  const Json* p = find(key);
  if (p == nullptr) return std::nullopt;
  const Json& v = *p;
  READ_KIND(v.is_boolean(), "a boolean");
  return v.get<bool>();
}

namespace {
template <class T>
std::optional<T> read_int(const Json& v) {
  if constexpr (std::is_same_v<T, uint64_t>) {
    return json_uint(v);
  } else {
    auto i = json_int_in(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!i) return std::nullopt;
    return static_cast<T>(*i);
  }
}
template <class T>
const char* int_name() {
  if constexpr (std::is_same_v<T, int32_t>) return "i32";
  if constexpr (std::is_same_v<T, int64_t>) return "i64";
  return "u64";
}
}  // namespace

#define INT_READERS(T, name, optname)                                                     \
  T Args::name(const char* key) const {                                                   \
    const Json& v = required(key);                                                        \
    auto r = read_int<T>(v);                                                              \
    if (!r) refuse(key, fmt::format("invalid value: {} {}, expected {}", kind_of(v), v.dump(), int_name<T>())); \
    return *r;                                                                            \
  }                                                                                       \
  std::optional<T> Args::optname(const char* key) const {                                 \
    const Json* p = find(key);                                                            \
    if (p == nullptr) return std::nullopt;                                                \
    auto r = read_int<T>(*p);                                                             \
    if (!r) refuse(key, fmt::format("invalid value: {} {}, expected {}", kind_of(*p), p->dump(), int_name<T>())); \
    return r;                                                                             \
  }

INT_READERS(int32_t, int32, opt_int32)
INT_READERS(int64_t, int64, opt_int64)
INT_READERS(uint64_t, uint64, opt_uint64)

const Json& Args::object(const char* key) const {
  const Json& v = required(key);
  READ_KIND(v.is_object() || v.is_array(), "a record (an object or an array)");
  return v;
}
const Json* Args::opt_object(const char* key) const {
  const Json* p = find(key);
  if (p == nullptr) return nullptr;
  const Json& v = *p;
  READ_KIND(v.is_object() || v.is_array(), "a record (an object or an array)");
  return p;
}

}  // namespace commands
