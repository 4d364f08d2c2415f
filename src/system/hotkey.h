#pragma once
// Global hotkeys: the shortcut text's normal form, registration with the action it stands for,
// and the press handler that tells the pages through "hotkey-triggered". Which shortcuts are
// registered is held by the application's shortcut facility alone.
#include <functional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "platform/app.h"

namespace sys::hotkey {

// The action of the dictation hotkey, as registered at start-up and by the page.
inline constexpr const char* kToggleRecordingAction = "toggle_recording";

// Trims white space (Unicode, the ideographic space included), drops every ASCII space and
// spells the modifiers "ctrl"/"Ctrl", "cmd"/"Cmd", "alt"/"Alt". Fails with "热键不能为空".
lib::Result<std::string, std::string> normalize_shortcut(std::string_view text);

lib::Status<std::string> register_shortcut(platform::App& app, const std::string& shortcut, const std::string& action);
lib::Status<std::string> unregister_shortcut(platform::App& app, const std::string& shortcut);
lib::Status<std::string> unregister_all_shortcuts(platform::App& app);
lib::Result<bool, std::string> is_shortcut_registered(platform::App& app, const std::string& shortcut);

// What a registration keeps: the normalised shortcut handed to the facility and the caller's action.
struct HandlerState {
  std::string shortcut;
  std::string action;
};
// Called on every press of the dictation hotkey, before the pages hear of it: a dictation is
// probably coming. None by default.
void set_recording_hotkey_hook(std::function<void()> hook);

// Emits "hotkey-triggered" {action, shortcut} on a press; a release does nothing.
void on_hotkey_pressed(const HandlerState& state, platform::App& app, platform::ShortcutState event);

// The three commands: each hands its work to the event loop and waits for the answer.
lib::Status<std::string> register_hotkey(platform::App& app, std::string shortcut, std::string action);
lib::Status<std::string> unregister_hotkey(platform::App& app, std::string shortcut);
lib::Result<bool, std::string> is_hotkey_registered(platform::App& app, std::string shortcut);

}  // namespace sys::hotkey
