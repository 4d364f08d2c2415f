#pragma once
// Which playback sessions are our own (never silenced) and the key that names a session across
// two separate walks.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/audio_sessions.h"

namespace sys::audio {

// How many generations up the parent chain a session's process is compared with ours.
inline constexpr int kMaxAncestorGenerations = 5;
// Our package name; the identifier test looks for it besides the product word.
inline constexpr const char* kPackageName = "sorvanel-voice-input";

// "<device>::<instance>", else "<device>::<session>", else "<device>::pid:<pid>::name:<name>".
std::string session_volume_key(const std::string& device_id, const std::string& instance_id,
                               const std::string& session_id, const std::string& display_name, uint32_t pid);

// True when the session is the program's own (its process, a process descended from it, a web
// view under its folder, or a session whose names carry the product's words) and must be left alone.
bool should_skip_session(const platform::ProcessTree& processes, uint32_t pid, const std::string& display_name,
                         const std::string& instance_id, const std::string& session_id);
// The same against the running system's processes.
bool should_skip_session(uint32_t pid, const std::string& display_name, const std::string& instance_id,
                         const std::string& session_id);

// Unicode lower case of UTF-8 text, code point by code point; malformed bytes become U+FFFD.
std::string lower_case(std::string_view utf8);

}  // namespace sys::audio
