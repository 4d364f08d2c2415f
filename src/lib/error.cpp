/*
 * Turns operating-system error codes into readable text and flattens a chain of errors into one
 * string, outermost message first.
 */
#include "lib/error.h"

#include <fmt/format.h>

#include <cstring>

namespace lib {

std::string os_error_text(int errno_value) {
  return fmt::format("{} (os error {})", std::strerror(errno_value), errno_value);
}

std::string os_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

std::string ChainedError::full_description() const {
  std::string out = message_;
  // Follows the links in a loop, so a long chain costs no stack.
  for (const ChainedError* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
    out += ": ";
    out += c->message_;
  }
  return out;
}

}  // namespace lib
