#pragma once
// The shell's own operations, which a page calls as "plugin:<facility>|<operation>" with one JSON
// object of arguments: the one table of their names, from which the grants of the application
// context come and against which the page's list (frontend/bridge/native.ts) is checked. A
// window's operations act on the calling window unless `label` names another.
//
//   app|name, app|version, app|identifier                        -> string
//   event|emit {event, payload}, event|emit_to {label, event, payload}
//   event|ready                       events to this page are held until it says ready (and again
//                                     after every reload)
//   window|list                       -> [labels]
//   window|find {label}               -> label or null
//   window|create {label, url?, title?, width?, height?, x?, y?, visible?, decorations?,
//                  resizable?, transparent?, alwaysOnTop?, skipTaskbar?, focus?, shadow?}
//                                     -> null once the window exists; url is a path of our own
//                                        page ("index.html?window=bubble")
//   window|show, hide, focus, minimize, toggle_maximize, close, start_dragging {label?}
//   window|is_maximized, is_visible {label?} -> boolean
//   window|set_position {label?, x, y} (logical pixels); window|set_title {label?, title}
//   window|scale_factor {label?}      -> number
//   window|work_area {x, y, width?, height?} -> {x, y, width, height}: the work area of the
//                                     monitor showing most of that rectangle, else of the
//                                     primary monitor (logical pixels)
//   store|load {path}                 opens a store file of the per-user folder ("secure.dat")
//   store|get {path, key}             -> the value, or null when missing
//   store|set {path, key, value}; store|delete {path, key} -> boolean
//   store|keys {path} -> [keys];      store|save {path}
//   dialog|open {title?, filters?: [{name, extensions}], multiple?, directory?, defaultPath?}
//                                     -> path, [paths] with multiple, or null when cancelled
//   dialog|save {title?, filters?, defaultPath?} -> path or null
//   opener|open_url {url}             https, mailto and tel only, in the system's browser
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_reader.h"
#include "platform/shell.h"

namespace platform {

class BridgeEngine;
class PageWindow;

// One call of an operation, on the event-loop thread.
struct ShellCall {
  BridgeEngine& engine;
  PageWindow& caller;
  const std::string& operation;  // "<facility>|<operation>"
  const lib::JsonReader& args;   // refusals name the operation and the key
  CommandReply reply;            // answers once (a dialog later)
};

struct ShellOperation {
  std::string_view name;  // "<facility>|<operation>"
  void (*run)(ShellCall& call);
};

std::span<const ShellOperation> shell_operations();
const ShellOperation* find_shell_operation(std::string_view name);
// Every operation's name, in the table's order.
std::vector<std::string> shell_operation_names();

// How a refused argument of an operation reads: "plugin:<operation> 的参数 <key> 无效: <why>".
lib::Wording shell_operation_wording(const std::string& operation);

}  // namespace platform
