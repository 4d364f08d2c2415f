// Placeholder handlers, until this group is built.
#include "commands/handlers.h"

namespace commands {

Answer register_hotkey(platform::App& /*app*/, const std::string& /*shortcut*/, const std::string& /*action*/) {
  return lib::fail(std::string("命令暂不可用: register_hotkey"));
}

Answer unregister_hotkey(platform::App& /*app*/, const std::string& /*shortcut*/) {
  return lib::fail(std::string("命令暂不可用: unregister_hotkey"));
}

Answer is_hotkey_registered(platform::App& /*app*/, const std::string& /*shortcut*/) {
  return lib::fail(std::string("命令暂不可用: is_hotkey_registered"));
}

Answer copy_to_clipboard(const std::string& /*text*/) {
  return lib::fail(std::string("命令暂不可用: copy_to_clipboard"));
}

void paste_text(const std::string& /*text*/, uint64_t /*delay_ms*/, Reply reply) {
  reply(lib::fail(std::string("命令暂不可用: paste_text")));
}

void read_clipboard(Reply reply) {
  reply(lib::fail(std::string("命令暂不可用: read_clipboard")));
}

Answer disable_webview_status_bar(platform::App& /*app*/, const std::string& /*label*/) {
  return lib::fail(std::string("命令暂不可用: disable_webview_status_bar"));
}

Answer set_titlebar_color(platform::App& /*app*/, const std::string& /*label*/, const std::string& /*bg_color*/, const std::optional<std::string>& /*text_color*/) {
  return lib::fail(std::string("命令暂不可用: set_titlebar_color"));
}

Answer write_prompt_debug_log(const std::string& /*content*/) {
  return lib::fail(std::string("命令暂不可用: write_prompt_debug_log"));
}

Answer read_prompt_debug_log() {
  return lib::fail(std::string("命令暂不可用: read_prompt_debug_log"));
}

Answer delete_prompt_debug_log() {
  return lib::fail(std::string("命令暂不可用: delete_prompt_debug_log"));
}

Answer write_text_file(const std::string& /*path*/, const std::string& /*content*/) {
  return lib::fail(std::string("命令暂不可用: write_text_file"));
}

}  // namespace commands
