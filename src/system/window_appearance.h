#pragma once
// Colour texts of the window-appearance commands.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "platform/app.h"

namespace sys::window_appearance {

// "#RGB" or "#RRGGBB" (any number of leading "#", either case) to the 32-bit colour value with
// red in the low byte, then green, then blue. Errors: "颜色格式应为 #RGB 或 #RRGGBB" for any
// other length, "无效颜色格式" for a character that is not a hexadecimal digit.
lib::Result<uint32_t, std::string> parse_titlebar_color(std::string_view text);

inline platform::Rgb to_rgb(uint32_t value) {
  return platform::Rgb{static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF),
                       static_cast<uint8_t>((value >> 16) & 0xFF)};
}

}  // namespace sys::window_appearance
