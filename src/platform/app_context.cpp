#include "lib/folders.h"
#include "platform/shell.h"

namespace platform {

AppContext build_generated_context() {
  AppContext c;
  c.product_name = lib::kProductName;
  c.version = SORVANEL_VERSION;
  c.identifier = lib::kAppIdentifier;
  c.package_name = lib::kProductWord;

  WindowOptions main;
  main.label = "main";
  main.url = "index.html";
  main.title = "索瓦AI";
  main.width = 1024;
  main.height = 768;
  main.visible = false;  // the page shows it once it has rendered
  main.decorations = false;
  c.windows.push_back(main);

  // Both windows may use every operation; a window with any other label only reaches the
  // program's own commands.
  c.granted_windows = {"main", "bubble"};
  c.granted_operations = {
      "app|name",           "app|version",       "app|identifier",
      "event|emit",         "event|emit_to",     "event|ready",
      "window|list",        "window|find",       "window|create",
      "window|show",        "window|hide",       "window|focus",
      "window|minimize",    "window|toggle_maximize", "window|close",
      "window|is_maximized", "window|is_visible", "window|set_position",
      "window|set_title",   "window|scale_factor", "window|start_dragging",
      "window|work_area",
      "store|load",         "store|get",         "store|set",
      "store|delete",       "store|keys",        "store|save",
      "dialog|open",        "dialog|save",       "opener|open_url",
  };
  c.assets = embedded_assets();
  return c;
}

}  // namespace platform
