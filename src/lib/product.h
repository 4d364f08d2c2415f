#pragma once
// The product's identity: its names, and the reverse-domain identifier its per-user folders are
// named after.
namespace lib {

inline constexpr const char* kAppIdentifier = "com.sorvanel.voiceinput";
inline constexpr const char* kProductName = "Sorvanel";
inline constexpr const char* kProductWord = "sorvanel";

}  // namespace lib
