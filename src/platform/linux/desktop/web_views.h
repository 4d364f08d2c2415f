#pragma once
// WebKit's part of the shell: the web context our pages run in (their app:// origin served from
// memory, their data folder, automation by WebKitWebDriver), the settings of the views, and the
// bridge's transport: the script injected into every view and the script-message channel on which
// the page's calls arrive and their replies go back.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>

#include "platform/assets.h"
#include "platform/linux/glib_handles.h"
#include "platform/shell.h"

namespace platform::gtk {

class GtkShell;
class ShellWindow;

// Asks the page's web process to give back the memory it no longer needs (web_extension/); `done`
// gets true when WebKit's memory-pressure relief ran, false for a garbage collection only, and
// nothing when the process did not answer (no extension loaded, the page gone).
void release_page_memory(WebKitWebView* view, std::function<void(std::optional<bool>)> done);
// The same a while later, unless the page is recording then; replaces a release already pending.
// Each view also asks for one by itself half a minute after its page lets go of the microphone.
void schedule_page_memory_release(WebKitWebView* view, guint delay_ms);

class WebViews {
 public:
  WebViews(GtkShell& shell, const AppContext& context, const ShellOptions& options);

  // Sets what the web processes read from the environment they inherit; called once, before GTK
  // is initialised and other threads run.
  static void prepare_process_environment();
  // Creates the web context (after GTK is initialised).
  void init();
  // A view for the window with the bridge in place; it shares the web process of `related` when
  // given. Its signals reach the window.
  WebKitWebView* new_view(const std::shared_ptr<ShellWindow>& window, const WindowOptions& options,
                          WebKitWebView* related);
  // Starts loading `url` in `view`. Our page's document goes with the navigation itself.
  void load(WebKitWebView* view, const std::string& url) const;

  const AssetServer& assets() const { return assets_; }

 private:
  GtkShell& shell_;
  const ShellOptions& options_;
  AssetServer assets_;
  glib::Object<WebKitWebContext> context_;
  glib::Object<WebKitSettings> settings_;              // views of opaque windows
  glib::Object<WebKitSettings> see_through_settings_;  // views of transparent windows
};

}  // namespace platform::gtk
