/*
 * Converts bytes to base64 text and back, three bytes against four symbols of 6 bits each. The
 * decoding table is computed from the encoding alphabet at compile time, so the two directions
 * cannot drift apart. Decoding stops at the first fault and returns no partial result.
 */
#include "lib/base64.h"

#include <array>

#include <fmt/format.h>

namespace lib {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks bytes outside the alphabet, '=' among them. With 256 entries, any unsigned char is a
// valid index.
constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();
}  // namespace

std::string base64_encode(const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  // The exact output length, rounded up to whole groups: 4 bytes give 6 / 3 * 4 = 8.
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // "Man" becomes 0x4D616E, which splits into 19, 22, 5, 46: "TWFu".
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte fills a symbol and 2 bits of the next, the rest being zero: "M" gives 19 and 16,
  // "TQ==".
  if (size - i == 1) {
    uint32_t v = p[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::vector<uint8_t>> base64_decode(std::string_view s) {
  // Empty input passes and decodes to an empty vector.
  if (s.size() % 4 != 0) return fail(fmt::format("Invalid input length {}.", s.size()));
  std::vector<uint8_t> out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has begun no symbol may follow: "TQ=a" fails with byte 97 at offset 3.
      if (pad > 0 || kTable[c] < 0) {
        if (c == '=') return fail(fmt::format("Invalid padding at offset {}.", i + k));
        return fail(fmt::format("Invalid byte {}, offset {}.", static_cast<int>(c), i + k));
      }
      v[k] = kTable[c];
    }
    if (pad == 1 && s[i + 2] == '=') return fail(fmt::format("Invalid padding at offset {}.", i + 2));
    // Padding counts as zero bits. "TR==" gives 0x4D1000, whose low 16 bits are not zero, so it is
    // refused at offset 1; "TQ==" gives 0x4D0000 and passes.
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Unused bits of the last symbol must be zero, so that every byte string has one encoding.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0))
      return fail(fmt::format("Invalid last symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(s[i + 3 - pad])), i + 3 - pad));
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

}  // namespace lib
