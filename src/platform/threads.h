#pragma once
// What the standard thread cannot ask for: a name the system shows, and a stack of a given size.
#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

#include "lib/error.h"

namespace platform {

// Names the calling thread (the system keeps the first 15 bytes).
void set_current_thread_name(const char* name);

// Runs `body` on a new thread with a stack of `stack_bytes` and this name, and waits for it to
// end. Fails, without running it, when the thread cannot be started.
lib::Status<std::error_code> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                                      const std::function<void()>& body);

}  // namespace platform
