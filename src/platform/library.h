#pragma once
// Loading a shared library at run time and finding its exported functions.
#include <filesystem>
#include <memory>
#include <string>

#include "lib/error.h"

namespace platform {

class SharedLibrary {
 public:
  // Opens the library at this path, or by this bare name through the loader's own search (its
  // run path, LD_LIBRARY_PATH, the system folders). The error is the loader's message. The
  // library stays loaded until the process ends, whatever becomes of this object.
  static lib::Result<SharedLibrary, std::string> open(const std::filesystem::path& path_or_name);
  // The address of an exported symbol, or null when the library has none of that name.
  void* symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace platform
