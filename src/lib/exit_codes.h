#pragma once

namespace lib {
inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 101;  // every fatal start-up failure
}  // namespace lib
