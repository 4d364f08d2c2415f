#pragma once
// The seam between the core and the desktop shell: what command handlers and start-up may ask of
// the application (windows by label, global shortcuts, events to pages, the event-loop runner).
// The Linux shell implements it with GTK and WebKitGTK; HeadlessApp serves the command-line driver.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/error.h"

namespace platform {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// A window of the shell. Requests made on the event-loop thread take effect at once, except
// close, which is queued and happens after the current event; from another thread every request
// is queued to the event loop and answers success.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual lib::Status<std::string> show() = 0;
  virtual lib::Status<std::string> hide() = 0;
  virtual lib::Status<std::string> focus() = 0;
  virtual lib::Status<std::string> close() = 0;
  virtual bool is_visible() const = 0;
  // Caption and caption-text colours, where the window has a caption to colour.
  virtual lib::Status<std::string> set_caption_colors(Rgb background, std::optional<Rgb> text) = 0;
};

enum class ShortcutState { Pressed, Released };

class GlobalShortcuts {
 public:
  using Handler = std::function<void(const std::string& shortcut, ShortcutState)>;
  virtual ~GlobalShortcuts() = default;
  // Registers the shortcut text with its own handler (called on the main thread, no key repeat).
  virtual lib::Status<std::string> register_shortcut(const std::string& shortcut, Handler handler) = 0;
  virtual lib::Status<std::string> unregister(const std::string& shortcut) = 0;
  virtual lib::Status<std::string> unregister_all() = 0;
  virtual bool is_registered(const std::string& shortcut) = 0;
};

class App {
 public:
  virtual ~App() = default;
  // The window with this label, or null when there is none.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual GlobalShortcuts& shortcuts() = 0;
  // Sends an event to the pages of every window. Safe from any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Sends an event to the pages of the windows with this label only. Safe from any thread.
  virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
  // Runs the task on the event-loop thread: at once when called there, else queued. Fails only
  // when the event loop no longer takes tasks.
  virtual lib::Status<std::string> run_on_main_thread(std::function<void()> task) = 0;
  // Asks the event loop to end with the exit code (queued: it ends after the current event).
  virtual void request_exit(int code) = 0;
  // True when the user chose exactly this path in a save dialog of this run; the only places
  // a page may have the core write a file to.
  virtual bool is_chosen_save_path(const std::filesystem::path& path) const = 0;
};

// The lexical form in which chosen save paths are compared: absolute, "." and ".." resolved.
std::filesystem::path normal_save_path(const std::filesystem::path& path);

}  // namespace platform
