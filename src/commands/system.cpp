// Desktop integration commands: global hotkeys, clipboard and paste, window appearance, the
// prompt debug log and exported text files.
#include <utility>

#include "commands/groups.h"
#include "commands/system.h"
#include "lib/logging.h"
#include "lib/text.h"
#include "platform/app.h"
#include "system/clipboard.h"
#include "system/hotkey.h"
#include "system/text_files.h"
#include "system/window_appearance.h"

namespace commands {
namespace {

const logging::Logger kLog{"commands::system"};

// Maps an operation without a result value onto an Answer: JSON null on success, the error text
// unchanged on failure. Taking the status by value lets the error be moved out.
Answer null_or_error(lib::Status<std::string> status) {
  if (!status) return lib::fail(std::move(status).error());
  return Json(nullptr);
}

}  // namespace

// ---- global hotkeys

Answer register_hotkey(platform::App& app, const std::string& shortcut, const std::string& action) {
  return null_or_error(sys::hotkey::register_hotkey(app, shortcut, action));
}

Answer unregister_hotkey(platform::App& app, const std::string& shortcut) {
  return null_or_error(sys::hotkey::unregister_hotkey(app, shortcut));
}

// A failed lookup is returned as an error, so false means only that the query worked and the
// shortcut is not registered.
Answer is_hotkey_registered(platform::App& app, const std::string& shortcut) {
  auto r = sys::hotkey::is_hotkey_registered(app, shortcut);
  if (!r) return lib::fail(std::move(r).error());
  return Json(*r);
}

// ---- clipboard and paste

Answer copy_to_clipboard(const std::string& text) {
  // The session comes first because the clipboard is reached through it. Only a missing session
  // gets the prefix here; an error from the copy itself is passed on as it is.
  auto desktop = sys::clipboard::desktop_session();
  if (!desktop) return lib::fail("复制到剪贴板失败: " + desktop.error());
  return null_or_error(sys::clipboard::copy_to_clipboard(*desktop->clipboard, text));
}

void paste_text(const std::string& text, uint64_t delay_ms, ReplyFn reply) {
  auto desktop = sys::clipboard::desktop_session();
  // The return matters: going on would dereference a missing session, and `reply` would be moved
  // into a callback after it had already been used.
  if (!desktop) return reply(lib::fail("复制到剪贴板失败: " + desktop.error()));
  // `reply` moves into the callback, which answers when the paste reports its outcome. It must not
  // be touched in this function afterwards.
  sys::clipboard::paste_text(*desktop, text, delay_ms,
                             [reply = std::move(reply)](lib::Status<std::string> r) { reply(null_or_error(std::move(r))); });
}

void read_clipboard(ReplyFn reply) {
  auto desktop = sys::clipboard::desktop_session();
  if (!desktop) return reply(lib::fail("读取剪贴板失败: " + desktop.error()));
  // Same ownership as in paste_text: from here on the callback holds `reply` and uses it once, for
  // either the error or the text.
  sys::clipboard::read_clipboard(*desktop->clipboard, [reply = std::move(reply)](lib::Result<std::string, std::string> r) {
    if (!r) return reply(lib::fail(std::move(r).error()));
    reply(Json(std::move(r).value()));
  });
}

// ---- window appearance

Answer disable_webview_status_bar(platform::App& app, const std::string& label) {
  // WebKit shows no status bar of its own, so there is nothing to switch off.
  if (!app.window(label)) return lib::fail("未找到窗口: " + label);
  // The label is still checked above, so an unknown window fails here as it does in
  // set_titlebar_color.
  return Json(nullptr);
}

Answer set_titlebar_color(platform::App& app, const std::string& label, const std::string& bg_color,
                          const std::optional<std::string>& text_color) {
  using sys::window_appearance::parse_titlebar_color;
  using sys::window_appearance::to_rgb;
  auto window = app.window(label);
  if (!window) return lib::fail("未找到窗口: " + label);
  // Parsed before the window is touched, so a bad background colour changes nothing.
  auto background = parse_titlebar_color(bg_color);
  if (!background) return lib::fail(background.error());
  if (auto r = window->set_caption_colors(to_rgb(*background), std::nullopt); !r)
    return lib::fail("设置标题栏背景色失败: " + r.error());
  if (text_color) {
    // Parsed only after the background is set: a bad text colour fails the call but leaves the new
    // background in place.
    auto text = parse_titlebar_color(*text_color);
    if (!text) return lib::fail(text.error());
    // Passes the background again along with the text colour, because one call takes both. Without
    // a text colour, the earlier call with nullopt is the only one made.
    if (auto r = window->set_caption_colors(to_rgb(*background), to_rgb(*text)); !r)
      return lib::fail("设置标题栏文字色失败: " + r.error());
  }
  // Reached only when each requested colour was set; it logs the strings as the page sent them,
  // not the parsed values.
  kLog.info("[窗口] 标题栏颜色已设置: bg={}, text={}", bg_color,
            text_color ? "Some(" + lib::quoted(*text_color) + ")" : std::string("None"));
  return Json(nullptr);
}

// ---- prompt debug log and exported text files

Answer write_prompt_debug_log(const std::string& content) {
  // Writing, reading and deleting all ask this one function for the path, so they act on the same
  // file.
  auto path = sys::text_files::prompt_debug_log_path();
  if (auto r = sys::text_files::replace_file(path, content); !r) return lib::fail("写入提示词日志失败: " + r.error());
  kLog.info("[调试] 提示词日志已写入: {}", path.string());
  return Json(nullptr);
}

Answer read_prompt_debug_log() {
  auto path = sys::text_files::prompt_debug_log_path();
  auto text = sys::text_files::read_text_if_present(path);
  if (!text) return lib::fail("读取提示词日志失败: " + text.error());
  // With no log file yet, the page gets the string "[]", the text of an empty JSON list and not an
  // array, so it can parse both cases the same way.
  return Json(text->value_or("[]"));
}

Answer delete_prompt_debug_log() {
  auto path = sys::text_files::prompt_debug_log_path();
  auto removed = sys::text_files::remove_if_present(path);
  if (!removed) return lib::fail("删除提示词日志失败: " + removed.error());
  // A file that was already absent is no error: the call still returns null and merely skips the
  // log line.
  if (*removed) kLog.info("[调试] 提示词日志已删除");
  return Json(nullptr);
}

Answer write_text_file(platform::App& app, const std::string& path, const std::string& content) {
  // The page may only export to where the user has just chosen in the save dialog; any other
  // path would let page content write anywhere the user can.
  if (!app.is_chosen_save_path(path)) return lib::fail(std::string("写入文件失败: 该路径未在保存对话框中选择"));
  // Runs only after the chosen-path check above; keep that order, since this call replaces the
  // content of the file at `path`.
  if (auto r = sys::text_files::replace_file(path, content); !r) return lib::fail("写入文件失败: " + r.error());
  kLog.info("[导出] 文件已写入: {}", path);
  return Json(nullptr);
}

// ---- the table

CommandTable desktop_commands() {
  // Names and argument keys are what the page calls with, so renaming one breaks its callers. The
  // descriptors after each handler follow its parameter order. The two deferred entries are the
  // handlers that take a ReplyFn and return void; the others return an Answer. A paste without
  // delayMs uses 100.
  return {
      sync("register_hotkey", register_hotkey, app_handle, text("shortcut"), text("action")),
      sync("unregister_hotkey", unregister_hotkey, app_handle, text("shortcut")),
      sync("is_hotkey_registered", is_hotkey_registered, app_handle, text("shortcut")),
      sync("copy_to_clipboard", copy_to_clipboard, text("text")),
      deferred("paste_text", paste_text, text("text"), u64_or("delayMs", 100)),
      deferred("read_clipboard", read_clipboard),
      sync("disable_webview_status_bar", disable_webview_status_bar, app_handle, text("label")),
      sync("set_titlebar_color", set_titlebar_color, app_handle, text("label"), text("bgColor"),
           opt_text("textColor")),
      sync("write_prompt_debug_log", write_prompt_debug_log, text("content")),
      blocking("read_prompt_debug_log", read_prompt_debug_log),
      sync("delete_prompt_debug_log", delete_prompt_debug_log),
      sync("write_text_file", write_text_file, app_handle, text("path"), text("content")),
  };
}

}  // namespace commands
