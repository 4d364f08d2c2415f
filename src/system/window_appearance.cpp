#include "system/window_appearance.h"

namespace sys::window_appearance {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

lib::Result<uint32_t, std::string> parse_titlebar_color(std::string_view text) {
  auto start = text.find_first_not_of('#');
  std::string_view digits = start == std::string_view::npos ? std::string_view() : text.substr(start);
  // The length counts bytes, so a non-ASCII character of the right byte count is read as digits
  // and refused as one.
  if (digits.size() != 3 && digits.size() != 6) return lib::fail(std::string("颜色格式应为 #RGB 或 #RRGGBB"));
  uint32_t channels[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (digits.size() == 3) {
      int d = hex_value(digits[i]);
      if (d < 0) return lib::fail(std::string("无效颜色格式"));
      channels[i] = static_cast<uint32_t>(d * 17);
    } else {
      int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
      if (hi < 0 || lo < 0) return lib::fail(std::string("无效颜色格式"));
      channels[i] = static_cast<uint32_t>(hi * 16 + lo);
    }
  }
  return channels[0] | channels[1] << 8 | channels[2] << 16;
}

}  // namespace sys::window_appearance
