#pragma once
// The bridge between our pages and the core, whatever shows the pages: the checks on every
// message (our own page, the window's secret), the routing to the program's commands or to the
// shell's own operations, the replies, and the events held for a page until it is ready. A shell
// backend supplies the transport (how a message arrives and how its reply goes back) and the
// windows; everything else is here.
//
// How a page call travels: the page's `invoke` posts {cmd, args, token} on the transport; the
// backend hands the text to BridgeEngine::receive with what it knows of the sender; the engine
// checks it, then either finds the operation in the shell's table (shell_operations.h) or hands
// it to the command handler (the dispatcher); the answer goes back through the PageCall.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "platform/app.h"
#include "platform/monitors.h"
#include "platform/shell.h"
#include "platform/store.h"

namespace platform {

// A window of the shell as its page may drive it (plugin:window|...).
class PageWindow : public Window {
 public:
  // The window's secret: every message of its page must carry it (frames of other origins
  // inside the page cannot read it).
  virtual const std::string& page_token() const = 0;
  // The page has attached its listeners: the events held for it go out now.
  virtual void page_ready() = 0;
  virtual lib::Status<std::string> minimize() = 0;
  virtual lib::Status<std::string> toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual lib::Status<std::string> set_position(int x, int y) = 0;
  virtual lib::Status<std::string> set_title(const std::string& title) = 0;
  virtual int scale_factor() const = 0;
  // Moves the window with the pointer, from the last press on the page.
  virtual void start_dragging() = 0;
};

// A file dialog the page asked for (plugin:dialog|open and plugin:dialog|save).
struct FileDialogRequest {
  bool save = false;
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
  std::optional<std::string> default_path;
};
// The chosen paths, or none when the user cancelled.
using FileDialogDone = std::function<void(std::optional<std::vector<std::string>>)>;

// The shell as the bridge sees it; all of it on the event-loop thread.
class ShellHost : public App {
 public:
  // The labels of the open windows, oldest first.
  virtual std::vector<std::string> window_labels() const = 0;
  virtual std::shared_ptr<PageWindow> page_window(std::string_view label) = 0;
  // Creates a window the page asked for; `opener` shares its web process with it.
  virtual lib::Status<std::string> open_window(const WindowOptions& options, PageWindow& opener) = 0;
  // Shows the toolkit's file chooser over `parent` (none: unparented); `done` runs once, on the
  // event-loop thread.
  virtual void show_file_dialog(const FileDialogRequest& request, PageWindow* parent, FileDialogDone done) = 0;
  // The monitors as the toolkit reports them now (work areas shrink with panels and change with
  // screens).
  virtual std::vector<MonitorAreas> monitors() const = 0;
};

// How the transport settles one page call; exactly one of the two is called, once, from any
// thread.
struct PageCall {
  // Resolves the page's promise with the reply's JSON text (bridge_reply_text).
  std::function<void(const std::string& reply_text)> answer;
  // Rejects the call outright, before any reading: it did not come from our own page.
  std::function<void(const std::string& message)> reject;
};

// The events for one page: handed over at once while the page is ready, held until it is (at most
// kMaxHeld: beyond that the oldest go, with one warning).
class PageEvents {
 public:
  static constexpr std::size_t kMaxHeld = 1000;
  // Runs one event's script in the page.
  using Run = std::function<void(const std::string& script)>;
  explicit PageEvents(std::string label) : label_(std::move(label)) {}

  // `own_page`: the window shows a page of our own origin now.
  void deliver(const std::string& script, bool own_page, const Run& run);
  // The page said it is ready: what was held goes out (to our own page only).
  void mark_ready(bool own_page, const Run& run);
  // A new document: it has no listeners until it says it is ready.
  void new_document() { ready_ = false; }
  bool ready() const { return ready_; }
  void clear() { held_.clear(); }

 private:
  std::string label_;
  bool ready_ = false;
  bool dropped_warned_ = false;
  std::deque<std::string> held_;
};

class BridgeEngine {
 public:
  BridgeEngine(const AppContext& context, ShellHost& shell);

  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }

  // A message from the page of `window`, on the event-loop thread. `own_page`: the window shows
  // a page of our own origin (the transport knows what it shows); `text`: the message, none when
  // it was not text.
  void receive(PageWindow& window, bool own_page, const std::optional<std::string>& text, PageCall call);

  // True when the user chose exactly this path in a save dialog of this run. Safe from any thread.
  bool is_chosen_save_path(const std::filesystem::path& path) const;
  void remember_save_path(const std::filesystem::path& path);

  // The page's key-value store of this name, opened on its first use.
  lib::Result<KeyValueStore*, std::string> store(const std::string& name);

  const AppContext& context() const { return context_; }
  ShellHost& shell() { return shell_; }

  // A fresh window secret.
  static std::string new_token();
  // The text the transport rejects a call with that did not come from our own page.
  static const char* refusal_text();

 private:
  void run_shell_operation(PageWindow& caller, const std::string& operation, const nlohmann::ordered_json& args, CommandReply reply);

  const AppContext& context_;
  ShellHost& shell_;
  CommandHandler command_handler_;
  std::map<std::string, KeyValueStore> stores_;
  mutable std::mutex save_paths_mutex_;
  std::set<std::filesystem::path> chosen_save_paths_;
};

}  // namespace platform
