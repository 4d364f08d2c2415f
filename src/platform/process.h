#pragma once
// Running an external tool by argv: no shell, the program looked up on PATH, standard input on
// the null device, standard output and standard error captured whole, and a time limit after which
// the tool is killed (a FIFO or a stalled mount would otherwise keep it waiting for ever).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "lib/error.h"

namespace platform {

struct ProcessOutput {
  bool exited = false;     // ended by exit() rather than by a signal
  int exit_code = -1;      // the exit status when `exited`
  bool timed_out = false;  // killed at the end of its time limit
  std::string out;
  std::string err;

  bool success() const { return exited && exit_code == 0; }
};

// Starts argv[0] (found on PATH when it has no slash), waits for it to end, at most for
// `time_limit` when one is given, and returns what it wrote. Fails only when the program could
// not be started: the error is the system's (std::errc::no_such_file_or_directory when it is
// not found).
lib::Result<ProcessOutput, std::error_code> run_program(const std::vector<std::string>& argv,
                                                        std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// This process's id.
std::uint32_t process_id();

// Gives the memory the allocator holds free back to the system (after a large release).
void return_free_heap();

// From now on the allocator gives large freed blocks back to the system as they are freed, on
// every thread, instead of keeping up to twice the largest block ever freed for reuse. Called
// once at start, before other threads run.
void return_freed_memory_promptly();

}  // namespace platform
