#include "app/app_context.h"

#include "lib/product.h"
#include "platform/shell.h"
#include "platform/shell_operations.h"

namespace app {

platform::AppContext build_app_context() {
  using namespace platform;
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
  c.granted_operations = shell_operation_names();
  c.assets = embedded_assets();
  c.window_icon = window_icon_png();
  return c;
}

}  // namespace app
