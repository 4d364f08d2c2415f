// Threads through pthreads.
#include "platform/threads.h"

#include <pthread.h>

namespace platform {

// Linux takes at most 15 bytes and the NUL; a longer name is refused and the old one stays.
void set_current_thread_name(const char* name) { pthread_setname_np(pthread_self(), name); }

// The thread gets a pointer to `body`, not a copy. That holds because the join keeps this call
// from returning before the thread ends.
lib::Status<std::error_code> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                                      const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto start = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number and does not set errno.
  if (rc != 0) return lib::fail(std::error_code(rc, std::system_category()));
  pthread_setname_np(thread, name);
  pthread_join(thread, nullptr);
  return lib::Unit{};
}

}  // namespace platform
