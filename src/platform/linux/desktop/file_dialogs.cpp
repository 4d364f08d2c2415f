/*
 * Turns a dialog request into a native GTK file chooser and reports the answer through a callback.
 * show_file_chooser sets the dialog up, attaches the callback to its response signal and returns
 * without waiting. When the user answers, on_response passes on the chosen paths, or an empty
 * optional for a response other than accept, and then drops the dialog.
 */
#include "platform/linux/desktop/file_dialogs.h"

#include <cctype>
#include <filesystem>

#include "platform/linux/glib_handles.h"

namespace platform::gtk {
namespace fs = std::filesystem;

namespace {

// "*.[mM][pP]3": GTK's patterns are case-sensitive; characters that mean something in a
// pattern stand for themselves.
std::string case_insensitive_glob(const std::string& ext) {
  std::string p = "*.";
  // Read as unsigned char because std::isalpha is undefined for negative values, which non-ASCII
  // bytes would give where char is signed.
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A class of one character matches just that character: the extension "a*" becomes
      // "*.[aA][*]".
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

// What the answer needs, owned by the dialog's "response" handler and freed with it.
struct Pending {
  FileDialogDone done;
  bool multiple;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& pending = *static_cast<Pending*>(data);
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Engaged before the names are read, so an accepted dialog stays distinct from a cancelled one
    // even when GTK returns no file name.
    chosen.emplace();
    if (pending.multiple) {
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* n = names; n; n = n->next) chosen->emplace_back(static_cast<char*>(n->data));
      // GTK hands over both the list and its strings; they are freed once copied.
      g_slist_free_full(names, g_free);
    } else if (glib::Text file{gtk_file_chooser_get_filename(chooser)}) {
      chosen->emplace_back(file.get());
    }
  }
  pending.done(std::move(chosen));
  // The last reference: the dialog goes, and with it this handler and its data (once the handler
  // has returned).
  g_object_unref(dialog);
}

}  // namespace

void show_file_chooser(const FileDialogRequest& request, GtkWindow* parent, FileDialogDone done) {
  GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), parent, action,
                                                             request.save ? "保存(_S)" : "打开(_O)", "取消(_C)");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  for (const auto& [label, extensions] : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, label.c_str());
    for (const auto& e : extensions) gtk_file_filter_add_pattern(filter, case_insensitive_glob(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (request.default_path && !request.default_path->empty()) {
    fs::path p(*request.default_path);
    if (request.save) {
      // A file to be saved need not exist yet, so folder and name are set apart: "/home/u/a.txt"
      // gives the folder "/home/u" and the name "a.txt", while a relative "a.txt" only fills in
      // the name.
      if (p.has_parent_path() && p.is_absolute()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (p.is_absolute()) {
      // With an error code the test does not throw; a path that cannot be examined counts as a
      // file.
      std::error_code ec;
      if (fs::is_directory(p, ec)) gtk_file_chooser_set_current_folder(chooser, p.c_str());
      else gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }

  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done), request.multiple},
                        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace platform::gtk
