// Shared libraries through the dynamic loader.
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

lib::Result<SharedLibrary, std::string> SharedLibrary::open(const std::filesystem::path& path_or_name) {
  dlerror();  // a message left from before is not ours
  if (void* handle = ::dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL)) return SharedLibrary(handle);
  const char* e = ::dlerror();
  return lib::fail(std::string(e ? e : ""));
}

void* SharedLibrary::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void SharedLibrary::close() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace platform
