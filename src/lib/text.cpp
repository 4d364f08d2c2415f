/*
 * Turns raw values into text for messages, and checks, repairs or shortens UTF-8. Validation and
 * both lossy conversions rest on decode_utf8_char, which reports at least one byte per step, so
 * their loops advance even on bad input. The helpers keep no state between calls.
 */
#include "lib/text.h"

#include <fmt/format.h>

namespace lib {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Read as unsigned, since a negative char would pass the c < 0x20 test and every byte of a CJK
  // character would be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {
// integer part plus the fraction of `rem` out of `unit`, trailing zeros dropped
std::string with_fraction(uint64_t whole, uint64_t rem, uint64_t unit, int digits, const char* suffix) {
  std::string s = std::to_string(whole);
  if (rem != 0) {
    // Padding to the full digit count keeps leading zeros: 1,050,000 ns leaves a remainder of
    // 50,000, padded to "050000" and trimmed to "05", giving "1.05ms".
    std::string frac = fmt::format("{:0{}}", rem, digits);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    s += '.';
    s += frac;
  }
  (void)unit;
  return s + suffix;
}
}  // namespace

std::string format_duration(std::chrono::nanoseconds d) {
  // Negative durations are shown as "0ns"; a plain cast would wrap them to huge values.
  uint64_t ns = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
  if (ns >= 1'000'000'000ULL) return with_fraction(ns / 1'000'000'000ULL, ns % 1'000'000'000ULL, 0, 9, "s");
  if (ns >= 1'000'000ULL) return with_fraction(ns / 1'000'000ULL, ns % 1'000'000ULL, 0, 6, "ms");
  if (ns >= 1'000ULL) return with_fraction(ns / 1'000ULL, ns % 1'000ULL, 0, 3, "µs");
  return std::to_string(ns) + "ns";
}

Utf8Char decode_utf8_char(std::string_view s) {
  constexpr char32_t kReplacement = 0xFFFD;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return {c, 1, true};
  // Length and the allowed range of the second byte (which rules out overlong forms, surrogates
  // and values above U+10FFFF).
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) { len = 3; lo = 0xA0; }
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
  else if (c == 0xED) { len = 3; hi = 0x9F; }
  else if (c == 0xF0) { len = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) { len = 4; hi = 0x8F; }
  // A stray continuation byte, C0, C1 or anything from F5 up cannot start a character and is
  // consumed alone.
  if (len == 0) return {kReplacement, 1, false};
  // The mask keeps the payload bits of the lead byte. For E2 82 AC it leaves 2, and two six-bit
  // shifts build 0x82, then 0x20AC.
  char32_t cp = c & (0x7F >> len);
  std::size_t k = 1;
  for (; k < len && k < s.size(); ++k) {
    const unsigned char cc = byte(k);
    if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF)) break;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // k counts the bytes accepted before the mismatch or the end of input, so E4 BD followed by "A"
  // gives size 2 and the "A" is decoded next.
  if (k < len) return {kReplacement, k, false};
  return {cp, len, true};
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {  // the common case, without a call
      ++i;
      continue;
    }
    auto c = decode_utf8_char(s.substr(i));
    if (!c.valid) return false;
    i += c.size;
  }
  return true;
}

namespace {
// Well-formed characters kept; each maximal ill-formed subpart, or each bad byte, replaced.
std::string lossy(std::string_view s, bool mark_each_byte) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = decode_utf8_char(s.substr(i));
    if (c.valid) out.append(s.substr(i, c.size));
    else out += "\xEF\xBF\xBD";  // U+FFFD
    // Stepping one byte makes the next round judge the remaining bytes afresh. A truncated F0 9F
    // 98 therefore yields three marks here, but one when the whole subpart is skipped.
    i += c.valid || !mark_each_byte ? c.size : 1;
  }
  return out;
}
}  // namespace

std::string utf8_lossy(std::string_view s) { return lossy(s, false); }

std::string utf8_lossy_per_byte(std::string_view s) { return lossy(s, true); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position, so the loop would insert without end.
  if (from.empty()) return;
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

std::string utf8_prefix(std::string_view text, std::size_t max_chars) {
  size_t i = 0, chars = 0;
  while (i < text.size() && chars < max_chars) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // A character cut off at the end of the text is dropped whole.
    if (i + len > text.size()) break;
    i += len;
    ++chars;
  }
  return std::string(text.substr(0, i));
}

}  // namespace lib
