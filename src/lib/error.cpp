#include "lib/error.h"

namespace lib {

std::string ChainedError::full_description() const {
  std::string out = message_;
  for (const ChainedError* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
    out += ": ";
    out += c->message_;
  }
  return out;
}

}  // namespace lib
