#pragma once
// Small owners of GLib resources, so that no reference, string or error is released by hand, and
// callables handed to the GLib main loop that own what they capture: the loop frees each one once
// it has run or its source has gone.
#include <glib-object.h>
#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform::glib {

// A reference to a GObject (or to anything released with g_object_unref).
template <class T>
struct ObjectUnref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using Object = std::unique_ptr<T, ObjectUnref<T>>;

// Takes an extra reference to an object someone else owns.
template <class T>
Object<T> ref(T* object) {
  return Object<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Anything released by a function of its own (g_main_loop_unref ...).
template <auto Free>
struct Release {
  template <class T>
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, Release<Free>>;

// A string (or any block) GLib allocated for us.
struct Free {
  void operator()(void* p) const { g_free(p); }
};
using Text = std::unique_ptr<char, Free>;

// The error of a GLib call: pass out() where the call wants a GError**.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { g_clear_error(&error_); }
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's message; empty when the call set none.
  std::string message() const { return error_ != nullptr && error_->message != nullptr ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

// Signal handlers whose user data is a weak reference to an object of ours: the handler finds
// the object with locked() (null once it has gone), and GLib frees the reference with the
// connection.
template <class T>
gulong connect_weak(gpointer instance, const char* signal, GCallback handler, const std::weak_ptr<T>& object) {
  return g_signal_connect_data(
      instance, signal, handler, new std::weak_ptr<T>(object),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<T>*>(data); }, GConnectFlags(0));
}
template <class T>
std::shared_ptr<T> locked(gpointer data) {
  return static_cast<std::weak_ptr<T>*>(data)->lock();
}

// Runs the task on the thread of the default main context: at once when called there, else queued.
void invoke(std::function<void()> task);
// Runs the task on the next turn of the main loop (after the event being handled now).
guint idle(std::function<void()> task);
// Runs the task once, after the delay, on the main loop; the source's id (to remove it early).
guint after(std::chrono::milliseconds delay, std::function<void()> task);
// The same in whole seconds, for waits where a second's precision does (fewer wake-ups).
guint after_seconds(unsigned seconds, std::function<void()> task);

}  // namespace platform::glib
