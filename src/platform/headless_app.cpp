/*
 * Keeps a record of shortcuts, events and chosen paths in memory, where a caller can inspect them
 * afterwards. Shortcut handlers sit in a map until press() runs them on the calling thread; an
 * event is appended to the list first and then handed to on_event when one is set. Each of the two
 * classes guards its containers with its own mutex and releases it before calling out.
 */
#include "platform/headless_app.h"

namespace platform {

lib::Status<std::string> HeadlessShortcuts::register_shortcut(const std::string& shortcut, Handler handler) {
  std::lock_guard lock(mutex_);
  // A duplicate is refused and the first handler stays in place.
  if (handlers_.count(shortcut) != 0) return lib::fail("HotKey already registered: " + shortcut);
  handlers_[shortcut] = std::move(handler);
  return lib::Unit{};
}

lib::Status<std::string> HeadlessShortcuts::unregister(const std::string& shortcut) {
  std::lock_guard lock(mutex_);
  // Erasing an unknown shortcut is no error, so this call can be repeated.
  handlers_.erase(shortcut);
  return lib::Unit{};
}

lib::Status<std::string> HeadlessShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  handlers_.clear();
  return lib::Unit{};
}

bool HeadlessShortcuts::is_registered(const std::string& shortcut) {
  std::lock_guard lock(mutex_);
  return handlers_.count(shortcut) != 0;
}

bool HeadlessShortcuts::press(const std::string& shortcut) {
  Handler h;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(shortcut);
    if (it == handlers_.end()) return false;
    // Copied out so that it runs without the lock: a handler may then register or unregister
    // shortcuts, its own included, without deadlocking.
    h = it->second;
  }
  h(shortcut, ShortcutState::Pressed);
  h(shortcut, ShortcutState::Released);
  return true;
}

void HeadlessApp::emit(std::string_view event, const nlohmann::json& payload) {
  Event e{std::string(event), payload, std::nullopt};
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  if (on_event) on_event(e);
}

void HeadlessApp::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
  Event e{std::string(event), payload, std::string(label)};
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  if (on_event) on_event(e);
}

bool HeadlessApp::is_chosen_save_path(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  // Paths are stored and looked up in the same normal form, so both sides must go through
  // normal_save_path.
  return chosen_save_paths_.count(normal_save_path(path)) != 0;
}

void HeadlessApp::add_chosen_save_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  chosen_save_paths_.insert(normal_save_path(path));
}

lib::Status<std::string> HeadlessApp::run_on_main_thread(std::function<void()> task) {
  task();
  return lib::Unit{};
}

std::vector<HeadlessApp::Event> HeadlessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace platform
