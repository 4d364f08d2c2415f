#pragma once
// Small text helpers shared by messages and log lines.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace lib {

// The quoted form of a path or text in messages: double quotes around it, backslashes doubled,
// quotes and control characters escaped; everything else (CJK included) as it is.
std::string quoted(std::string_view text);
inline std::string quoted(const std::string& text) { return quoted(std::string_view(text)); }
inline std::string quoted(const char* text) { return quoted(std::string_view(text)); }
inline std::string quoted(const std::filesystem::path& p) { return quoted(std::string_view(p.native())); }

// A duration the way messages write it: the largest unit that fits (s, ms, µs, ns), with only the
// fractional digits that are not zero, e.g. "12.5ms", "1.25s", "150µs", "0ns".
std::string format_duration(std::chrono::nanoseconds d);

// One character decoded from the start of UTF-8 bytes (which must not be empty). Where the bytes
// there are not well-formed, `valid` is false, `code_point` is U+FFFD and `size` is the length of
// the maximal subpart: the longest start that could still have become a valid sequence (at least
// one byte), i.e. what one replacement character stands for.
struct Utf8Char {
  char32_t code_point;
  std::size_t size;
  bool valid;
};
Utf8Char decode_utf8_char(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as text: well-formed UTF-8 kept, each maximal ill-formed subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The bytes as text, each byte that does not start a well-formed character replaced by its own
// U+FFFD (an ill-formed sequence of three bytes gives three), as GLib's make_valid does: file
// names shown to the user keep one mark per byte the system could not decode.
std::string utf8_lossy_per_byte(std::string_view bytes);

// Every occurrence of `from` replaced by `to`, from left to right; what was put in is not searched
// again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// The longest prefix of at most max_chars Unicode characters (the text must be valid UTF-8).
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

}  // namespace lib
