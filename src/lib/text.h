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

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The longest prefix of at most max_chars Unicode characters (the text must be valid UTF-8).
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

}  // namespace lib
