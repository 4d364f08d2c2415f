#pragma once
// The page's file dialogs as GTK's file chooser (the desktop's own portal where there is one).
#include <gtk/gtk.h>

#include "platform/bridge_engine.h"

namespace platform::gtk {

// Shows the dialog, modal over `parent` when given; `done` runs once, when the user has chosen or
// cancelled.
void show_file_chooser(const FileDialogRequest& request, GtkWindow* parent, FileDialogDone done);

}  // namespace platform::gtk
