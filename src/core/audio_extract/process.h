#pragma once
// Running an external tool by argv: no shell, the program looked up on PATH, standard input on
// /dev/null, standard output and standard error captured whole.
#include <string>
#include <system_error>
#include <vector>

#include "lib/error.h"

namespace core::audio_extract {

struct ProcessOutput {
  bool exited = false;  // ended by exit() rather than by a signal
  int exit_code = -1;   // the exit status when `exited`
  std::string out;
  std::string err;

  bool success() const { return exited && exit_code == 0; }
};

// Starts argv[0] (found on PATH when it has no slash), waits for it to end and returns what it
// wrote. Fails only when the program could not be started: the error is the system's
// (std::errc::no_such_file_or_directory when it is not found).
lib::Result<ProcessOutput, std::error_code> run_program(const std::vector<std::string>& argv);

// Output bytes as text: UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace core::audio_extract
