// The yardstick for the program's footprint: one GTK window with one WebKit view at default
// settings, the main window's size, showing a one-line page. It prints "ready" when the page has
// drawn its first frame (the moment the program shows its own main window).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!doctype html><meta charset=utf-8><p>Hello from a minimal window.</p>"
    "<script>requestAnimationFrame(() => window.webkit.messageHandlers.ready.postMessage(1));</script>";

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "minimal");
  gtk_window_set_default_size(GTK_WINDOW(win), 1024, 768);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "ready");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
