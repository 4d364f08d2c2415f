#include "lib/bounded_json.h"

#include <fmt/format.h>

namespace lib {
namespace {

using Json = nlohmann::ordered_json;

// Hands every event to the library's own tree builder, except those inside a container that
// starts below the bound: that container is only counted through, then stands as one null.
class DepthLimitedBuilder {
 public:
  DepthLimitedBuilder(Json& root, std::size_t max_depth) : dom_(root, /*allow_exceptions=*/true), max_(max_depth) {}

  bool too_deep() const { return too_deep_; }

  bool null() { return skipping() || dom_.null(); }
  bool boolean(bool v) { return skipping() || dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return skipping() || dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return skipping() || dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return skipping() || dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return skipping() || dom_.string(v); }
  bool binary(Json::binary_t& v) { return skipping() || dom_.binary(v); }
  bool key(Json::string_t& k) { return skipping() || dom_.key(k); }

  bool start_object(std::size_t n) { return open() || dom_.start_object(n); }
  bool start_array(std::size_t n) { return open() || dom_.start_array(n); }
  bool end_object() { return close() || dom_.end_object(); }
  bool end_array() { return close() || dom_.end_array(); }

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, token, e);  // throws
  }

 private:
  bool skipping() const { return skip_from_ != 0; }
  // True when the container is not for the builder.
  bool open() {
    ++depth_;
    if (skipping()) return true;
    if (depth_ <= max_) return false;
    too_deep_ = true;
    skip_from_ = depth_;
    return true;
  }
  bool close() {
    std::size_t closing = depth_--;
    if (!skipping()) return false;
    if (closing == skip_from_) {
      skip_from_ = 0;
      return dom_.null();  // the skipped container's place in its parent
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t max_;
  std::size_t depth_ = 0;
  std::size_t skip_from_ = 0;  // the level of the container being skipped; 0 when none
  bool too_deep_ = false;
};

}  // namespace

BoundedJson parse_bounded_json(std::string_view text, std::size_t max_depth) {
  BoundedJson out;
  DepthLimitedBuilder builder(out.value, max_depth);
  Json::sax_parse(text, &builder);
  out.too_deep = builder.too_deep();
  return out;
}

std::string too_deep_text(std::size_t max_depth) { return fmt::format("嵌套超过 {} 层", max_depth); }

}  // namespace lib
