#pragma once

namespace lib {
// The process start-up; returns the exit status.
int run(int argc, char** argv);
}  // namespace lib
