#pragma once
// The page-facing bridge: what a page of our own origin finds in `window.__SORVANEL__`, and the
// JSON that passes between the page and the core. The page knows it runs inside the shell by the
// presence of that object; it is injected into our own pages only, before any of their scripts.
//
//   __SORVANEL__.label                       this window's label ("main", "bubble", ...)
//   __SORVANEL__.config                      what the program was started with (a frozen object:
//                                            ShellOptions::page_config)
//   __SORVANEL__.invoke(cmd, args?)          -> Promise: resolves with the JSON answer, rejects
//                                               with one error string
//   __SORVANEL__.listen(event, cb)           -> function that stops listening; cb({event, payload})
//   __SORVANEL__.emit(event, payload?)       -> Promise: the event to the pages of every window
//   __SORVANEL__.emitTo(label, event, payload?) -> Promise: to the pages of that label only
//   __SORVANEL__.ready()                     -> Promise: "my listeners are attached"
//
// Commands: the program's own commands by name (invoke('greet', {name: '世界'})), and the
// shell's own operations as "plugin:<facility>|<operation>" with one JSON object of arguments.
// An unknown name rejects with "Command <name> not found". The shell's operations (a window's
// operations act on the calling window unless `label` names another):
//
//   plugin:app|name, plugin:app|version, plugin:app|identifier           -> string
//   plugin:event|emit {event, payload}, plugin:event|emit_to {label, event, payload}
//   plugin:event|ready                       events to this page are held until it says ready
//                                            (and again after every reload)
//   plugin:window|list                       -> [labels]
//   plugin:window|find {label}               -> label or null
//   plugin:window|create {label, url?, title?, width?, height?, x?, y?, visible?, decorations?,
//                         resizable?, transparent?, alwaysOnTop?, skipTaskbar?, focus?, shadow?}
//                                            -> null once the window exists; url is a path of our
//                                               own page ("index.html?window=bubble")
//   plugin:window|show, hide, focus, minimize, toggle_maximize, close, start_dragging {label?}
//   plugin:window|is_maximized, is_visible {label?} -> boolean
//   plugin:window|set_position {label?, x, y} (logical pixels); set_title {label?, title}
//   plugin:window|scale_factor {label?}      -> number
//   plugin:window|work_area {x, y, width?, height?} -> {x, y, width, height}: the work area of the
//                                               monitor showing most of that rectangle, else of the
//                                               primary monitor (logical pixels)
//   plugin:store|load {path}                 opens a store file of the per-user folder ("secure.dat")
//   plugin:store|get {path, key}             -> the value, or null when missing
//   plugin:store|set {path, key, value}; plugin:store|delete {path, key} -> boolean
//   plugin:store|keys {path} -> [keys];      plugin:store|save {path}
//   plugin:dialog|open {title?, filters?: [{name, extensions}], multiple?, directory?, defaultPath?}
//                                            -> path, [paths] with multiple, or null when cancelled
//   plugin:dialog|save {title?, filters?, defaultPath?} -> path or null
//   plugin:opener|open_url {url}             https, mailto and tel only, in the system's browser
//
// Events the shell itself sends to a window's own page: "window:moved" {x, y} and
// "window:resized" {width, height}, both in physical pixels; "window:file-drop" {paths} with the
// full paths of files dropped on the window (the page's own drop events still happen).
// An element with the attribute `data-drag-region` moves its window when the left button is
// pressed on it (not on one of its children) and the pointer then moves.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "platform/shell.h"

namespace platform {

inline constexpr const char* kBridgeHandlerName = "sorvanel";
inline constexpr std::string_view kShellOperationPrefix = "plugin:";

struct BridgeRequest {
  std::string cmd;
  nlohmann::ordered_json args;
  std::string token;
};

// The page's message: {"cmd": text, "args": JSON (an object when given), "token": text}.
lib::Result<BridgeRequest, std::string> parse_bridge_message(std::string_view text);

// {"ok":true,"value":...} or {"ok":false,"error":"..."}; text that is not UTF-8 is replaced.
std::string bridge_reply_text(const CommandAnswer& answer);

// The script injected at document start into each of our pages of one window; `token` is the
// window's secret that every message must carry (frames of other origins cannot read it), and
// `config` becomes the frozen `config` object of the page.
std::string bridge_script(std::string_view label, std::string_view token,
                          const nlohmann::ordered_json& config = nlohmann::ordered_json::object());

// The script that hands one event to a page's listeners.
std::string event_script(std::string_view event, const nlohmann::json& payload);

std::string command_not_found(std::string_view name);

}  // namespace platform
