#pragma once
// Desktop integration commands: global hotkeys, clipboard and paste, window appearance, the
// prompt debug log and exported text files.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"

namespace platform {
class App;
}

namespace commands {

Answer register_hotkey(platform::App& app, const std::string& shortcut, const std::string& action);
Answer unregister_hotkey(platform::App& app, const std::string& shortcut);
Answer is_hotkey_registered(platform::App& app, const std::string& shortcut);
Answer copy_to_clipboard(const std::string& text);
// Answer later on the event-loop thread (waits that must not block the loop).
void paste_text(const std::string& text, uint64_t delay_ms, ReplyFn reply);
void read_clipboard(ReplyFn reply);
Answer disable_webview_status_bar(platform::App& app, const std::string& label);
Answer set_titlebar_color(platform::App& app, const std::string& label, const std::string& bg_color,
                          const std::optional<std::string>& text_color);
Answer write_prompt_debug_log(const std::string& content);
Answer read_prompt_debug_log();
Answer delete_prompt_debug_log();
// Writes only to a path the user chose in a save dialog of this run (App::is_chosen_save_path).
Answer write_text_file(platform::App& app, const std::string& path, const std::string& content);

}  // namespace commands
