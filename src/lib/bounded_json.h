#pragma once
// Parsing JSON that comes from outside (a page's message, a request line) with a bound on how
// deeply arrays and objects may nest. Parsing itself never recurses, but copying, comparing or
// printing a value does, so an unbounded tree would overflow the stack later.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lib {

// Far beyond any argument the page sends.
inline constexpr std::size_t kMaxJsonDepth = 256;

struct BoundedJson {
  nlohmann::ordered_json value;
  // Some array or object lay deeper than the bound. It was skipped without being built and
  // stands as null in `value`, which is only good for reading the rest (e.g. a request's id).
  bool too_deep = false;
};

// Parses like ordered_json::parse (the same parse errors, thrown as nlohmann's parse_error),
// building no array or object below `max_depth` levels (the top-level value is level 1).
BoundedJson parse_bounded_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The refusal text's cause, e.g. "嵌套超过 256 层".
std::string too_deep_text(std::size_t max_depth = kMaxJsonDepth);

}  // namespace lib
