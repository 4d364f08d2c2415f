#pragma once
// Loading a shared library at run time and finding its exported functions.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "lib/error.h"

namespace platform {

class SharedLibrary {
 public:
  // Opens the library at this path, or by this bare name through the loader's own search (its
  // run path, LD_LIBRARY_PATH, the system folders). The error is the loader's message. The
  // library stays loaded until the process ends, whatever becomes of this object, unless
  // close() is called.
  static lib::Result<SharedLibrary, std::string> open(const std::filesystem::path& path_or_name);
  // The address of an exported symbol, or null when the library has none of that name.
  void* symbol(const char* name) const;
  // Points `entry` at the exported function `name`; when there is none, at null, and `name` is
  // added to `missing` (comma-separated). For filling a table of a library's functions.
  template <class F>
  void find(F& entry, const char* name, std::string& missing) const {
    entry = reinterpret_cast<F>(symbol(name));
    if (entry == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
  }
  // Gives this opening back to the loader, which unmaps the library once nothing else holds it
  // (the loader may keep a library it cannot unload safely). Nothing it gave out, functions or
  // data, may be used afterwards; symbol() answers null from then on.
  void close();

  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace platform
