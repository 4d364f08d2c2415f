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
// shell's own operations as "plugin:<facility>|<operation>" with one JSON object of arguments
// (platform/shell_operations.h). An unknown name rejects with "Command <name> not found".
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

// The script injected at document start into each of our pages of one window. `channel` is the
// transport's part: a script expression that yields the page's channel to the core (an object
// whose postMessage(text) answers a Promise of the reply's text), or nothing where there is none;
// `token` is the window's secret that every message must carry (frames of other origins cannot
// read it), and `config` becomes the frozen `config` object of the page.
std::string bridge_script(std::string_view channel, std::string_view label, std::string_view token,
                          const nlohmann::ordered_json& config = nlohmann::ordered_json::object());

// The script that hands one event to a page's listeners.
std::string event_script(std::string_view event, const nlohmann::json& payload);

std::string command_not_found(std::string_view name);

}  // namespace platform
