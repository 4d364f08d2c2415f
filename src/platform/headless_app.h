#pragma once
// The application handle of the command-line driver: there are no windows, shortcuts are only
// recorded, events are recorded (and can be printed), tasks run at once on the calling thread.
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/app.h"

namespace platform {

class HeadlessShortcuts final : public GlobalShortcuts {
 public:
  lib::Status<std::string> register_shortcut(const std::string& shortcut, Handler handler) override;
  lib::Status<std::string> unregister(const std::string& shortcut) override;
  lib::Status<std::string> unregister_all() override;
  bool is_registered(const std::string& shortcut) override;
  // Simulates a key press of a registered shortcut (tests).
  bool press(const std::string& shortcut);

 private:
  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
};

class HeadlessApp final : public App {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::optional<std::string> target;  // the window label of emit_to; none for every window
  };
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  GlobalShortcuts& shortcuts() override { return shortcuts_; }
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  lib::Status<std::string> run_on_main_thread(std::function<void()> task) override;
  void request_exit(int code) override { exit_code_ = code; }
  bool is_chosen_save_path(const std::filesystem::path& path) const override;
  // Stands in for the user's choice in a save dialog (there are no dialogs here).
  void add_chosen_save_path(const std::filesystem::path& path);

  HeadlessShortcuts& headless_shortcuts() { return shortcuts_; }
  std::vector<Event> events() const;
  std::function<void(const Event&)> on_event;  // set by the driver to print events
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  HeadlessShortcuts shortcuts_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::optional<int> exit_code_;
  std::set<std::filesystem::path> chosen_save_paths_;
};

}  // namespace platform
