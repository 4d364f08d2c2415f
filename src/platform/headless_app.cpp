#include "platform/headless_app.h"

namespace platform {

lib::Status<std::string> HeadlessShortcuts::register_shortcut(const std::string& shortcut, Handler handler) {
  std::lock_guard lock(mutex_);
  if (handlers_.count(shortcut) != 0) return lib::fail("HotKey already registered: " + shortcut);
  handlers_[shortcut] = std::move(handler);
  return lib::Unit{};
}

lib::Status<std::string> HeadlessShortcuts::unregister(const std::string& shortcut) {
  std::lock_guard lock(mutex_);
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
    h = it->second;
  }
  h(shortcut, ShortcutState::Pressed);
  h(shortcut, ShortcutState::Released);
  return true;
}

void HeadlessApp::emit(std::string_view event, const nlohmann::json& payload) {
  Event e{std::string(event), payload};
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  if (on_event) on_event(e);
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
