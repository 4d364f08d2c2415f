/*
 * Offers text on the CLIPBOARD selection of the default display, reads text from it
 * asynchronously, and runs delayed tasks on the GLib loop. A write gives GTK a heap copy, which
 * serve() hands to requesters until forget() deletes it. A read sets a timer against GTK's answer;
 * both share one Pending, whose finished flag lets the caller's callback run once. Pending has no
 * lock, so both must arrive on the same thread.
 */
#include "platform/linux/desktop/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/linux/glib_handles.h"

namespace platform::gtk {
namespace {

class GtkTextClipboard final : public Clipboard {
 public:
  explicit GtkTextClipboard(GdkDisplay* display)
      : clipboard_(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)) {}

  lib::Status<std::string> set_text(const std::string& text) override {
    // Our own set_with_data instead of gtk_clipboard_set_text, which hides a refused ownership.
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint n = 0;
    // The list only serves to build this array, so its reference is dropped at once; the array is
    // freed after the set.
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    gtk_target_list_unref(list);
    // A copy, because other programs may ask for the text long after this call has returned. Once
    // the set succeeds it belongs to GTK.
    auto* owned = new std::string(text);
    gboolean ok = gtk_clipboard_set_with_data(clipboard_, targets, static_cast<guint>(n), &GtkTextClipboard::serve,
                                              &GtkTextClipboard::forget, owned);
    gtk_target_table_free(targets, n);
    if (!ok) {
      delete owned;  // GTK ignores the callbacks of a refused set
      return lib::fail(std::string("无法取得剪贴板的所有权"));
    }
    return lib::Unit{};
  }

  void read_text(std::chrono::milliseconds timeout, ReadDone done) override {
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    // The timer first: a read that GTK answers at once then finds it and removes it.
    pending->timer = glib::after(timeout, [pending] {
      pending->timer = 0;
      pending->finish(lib::fail(std::string("剪贴板的所有者没有及时响应")));
    });
    // The heap-allocated shared_ptr carries a reference through the C callback, so Pending still
    // exists when the answer comes after the time-out.
    gtk_clipboard_request_text(clipboard_, &GtkTextClipboard::received, new std::shared_ptr<Pending>(pending));
  }

 private:
  struct Pending {
    ReadDone done;
    // Zero when there is no timer left to remove.
    guint timer = 0;
    bool finished = false;
    void finish(lib::Result<std::string, std::string> result) {
      if (finished) return;
      finished = true;
      // Moved out first, so that whatever the callback captured is released when this returns and
      // not with the last reference to Pending.
      auto callback = std::move(done);
      callback(std::move(result));
    }
  };

  static void serve(GtkClipboard*, GtkSelectionData* data, guint, gpointer owned) {
    const auto* text = static_cast<const std::string*>(owned);
    gtk_selection_data_set_text(data, text->data(), static_cast<gint>(text->size()));
  }
  static void forget(GtkClipboard*, gpointer owned) { delete static_cast<std::string*>(owned); }

  static void received(GtkClipboard*, const gchar* text, gpointer data) {
    // Takes the reference back and frees its heap cell on every return below.
    std::unique_ptr<std::shared_ptr<Pending>> holder(static_cast<std::shared_ptr<Pending>*>(data));
    auto& pending = **holder;
    if (pending.finished) return;  // the time-out has answered already
    if (pending.timer != 0) {
      g_source_remove(pending.timer);
      pending.timer = 0;
    }
    // Null is a failed read; an empty string is passed on as a success.
    if (text == nullptr) pending.finish(lib::fail(std::string("剪贴板中没有文本")));
    else pending.finish(std::string(text));
  }

  GtkClipboard* clipboard_;  // owned by GTK
};

}  // namespace

lib::Result<std::shared_ptr<Clipboard>, std::string> make_gtk_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return lib::fail(std::string("没有图形桌面会话（命令行模式下不可用）"));
  return std::shared_ptr<Clipboard>(std::make_shared<GtkTextClipboard>(display));
}

}  // namespace platform::gtk

namespace platform {

lib::Result<std::shared_ptr<Clipboard>, std::string> desktop_clipboard() { return gtk::make_gtk_clipboard(); }

void run_after(std::chrono::milliseconds delay, std::function<void()> task) { glib::after(delay, std::move(task)); }

}  // namespace platform
