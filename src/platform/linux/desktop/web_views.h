#pragma once
// WebKit's part of the shell: the web context our pages run in (their app:// origin served from
// memory, their data folder, automation by WebKitWebDriver), the settings of the views, and the
// bridge's transport: the script injected into every view and the script-message channel on which
// the page's calls arrive and their replies go back.
#include <webkit2/webkit2.h>

#include "platform/assets.h"
#include "platform/linux/glib_handles.h"
#include "platform/shell.h"

namespace platform::gtk {

class GtkShell;
class ShellWindow;

// When a web process of ours gives memory back: WebKit's monitor in the process reads its own
// footprint (the private anonymous memory: malloc's heap, the script engine's heap, stacks) every
// `poll_seconds`; past `conservative` × `limit_mb` it drops caches and returns malloc's free pages
// to the system, past `strict` × `limit_mb` it also collects the script heap in full. Nothing is
// ever killed for its size.
struct WebMemoryBudget {
  unsigned limit_mb;
  double conservative;
  double strict;
  double poll_seconds;
};
extern const WebMemoryBudget kWebMemoryBudget;

// Settings carrying the budget for a web context; the caller frees them.
WebKitMemoryPressureSettings* new_memory_pressure_settings(const WebMemoryBudget& budget);

class WebViews {
 public:
  WebViews(GtkShell& shell, const AppContext& context, const ShellOptions& options);

  // Creates the web context (after GTK is initialised).
  void init();
  // A view for the window with the bridge in place; it shares the web process of `related` when
  // given. Its signals reach the window.
  WebKitWebView* new_view(const std::shared_ptr<ShellWindow>& window, const WindowOptions& options,
                          WebKitWebView* related);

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
