/*
 * Passes C++ callables to GLib's main loop, which knows only C functions and a data pointer. Each
 * function moves its task to the heap and hands GLib run_once to call it and free_task to delete
 * it, so the task is freed whether it ran or its source was removed first.
 */
#include "platform/linux/glib_handles.h"

#include <algorithm>
#include <limits>

namespace platform::glib {
namespace {

using Task = std::function<void()>;

gboolean run_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}
void free_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void invoke(Task task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new Task(std::move(task)), free_task);
}

guint idle(Task task) { return g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Task(std::move(task)), free_task); }

guint after(std::chrono::milliseconds delay, Task task) {
  // A negative delay becomes 0, and one beyond the range of guint is held at its maximum instead
  // of wrapping round to a short wait.
  auto ms = static_cast<guint>(std::clamp<long long>(delay.count(), 0, std::numeric_limits<guint>::max()));
  return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_once, new Task(std::move(task)), free_task);
}

guint after_seconds(unsigned seconds, Task task) {
  return g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, seconds, run_once, new Task(std::move(task)), free_task);
}

}  // namespace platform::glib
