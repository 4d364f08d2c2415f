#pragma once
// Standard base64 (RFC 4648 alphabet) with padding. Decoding is strict: padding is required,
// no whitespace, and unused trailing bits must be zero.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace lib {

std::string base64_encode(const void* data, std::size_t size);
inline std::string base64_encode(std::string_view bytes) { return base64_encode(bytes.data(), bytes.size()); }
inline std::string base64_encode(const std::vector<uint8_t>& bytes) { return base64_encode(bytes.data(), bytes.size()); }

// The decoded bytes, or a description of the first fault ("Invalid byte 33, offset 4." ...).
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace lib
