#pragma once
// Running the media tools: the platform's process runner, and the text a command answers when a
// tool ran out of time.
#include <chrono>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace core::audio_extract {

using platform::ProcessOutput;
using platform::run_program;

// What a command answers when a tool ran out of time, e.g. "ffprobe 执行超时: 超过 60 秒未完成，已终止".
std::string time_limit_text(std::string_view tool, std::chrono::milliseconds limit);

}  // namespace core::audio_extract
