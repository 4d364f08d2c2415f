/*
 * Registers the start-up hotkeys, then handles window events, a second start and the loop's end. A
 * close request for the main window leaves the hotkeys registered; they go at a later event for
 * that window or in on_exit, whichever comes first. Both paths meet in release_shortcuts, where
 * one flag lets only the first call through.
 */
#include "app/shell_reactions.h"

#include "lib/exit_codes.h"
#include "lib/logging.h"
#include "lib/text.h"
#include "system/hotkey.h"

namespace app {
namespace {
const logging::Logger kLog{"lib"};
}  // namespace

void register_startup_hotkeys(platform::App& app, const StartupHotkeys& keys, const RegisterShortcut& register_shortcut) {
  if (auto r = register_shortcut(app, keys.recording, sys::hotkey::kToggleRecordingAction); !r)
    kLog.warn("录音热键注册失败（{}），将跳过该热键", r.error());
  if (keys.bubble && !keys.bubble->empty() && *keys.bubble != "未设置") {
    // Compared as exact text, even if the recording hotkey failed above: with both set to "F11",
    // only the recording attempt is made.
    if (*keys.bubble == keys.recording) {
      kLog.warn("浮动窗热键与录音热键重复（{}），已跳过浮动窗热键注册", *keys.bubble);
    } else if (auto r = register_shortcut(app, *keys.bubble, "toggle_bubble"); !r) {
      kLog.warn("浮动窗热键注册失败（{}），将跳过该热键", r.error());
    }
  }
  std::string bubble = keys.bubble ? "Some(" + lib::quoted(*keys.bubble) + ")" : "None";
  kLog.info("热键初始化完成: 录音={}, 浮动窗={}", keys.recording, bubble);
}

void ShellReactions::release_shortcuts(platform::App& app) {
  if (released_) return;
  // Set before the call, so a failed release is logged once and not tried again by on_exit.
  released_ = true;
  if (auto r = unregister_all_(app); r) kLog.info("应用退出，已注销所有热键");
  else kLog.warn("退出时注销热键失败: {}", r.error());
}

void ShellReactions::on_window_event(platform::App& app, const std::string& label, platform::WindowEvent event) {
  if (event == platform::WindowEvent::CloseRequested) {
    if (label != "main") return;
    if (auto bubble = app.window("bubble")) (void)bubble->close();
    app.request_exit(lib::kExitOk);
    return;
  }
  // Only the main window's end releases the global hotkeys: the floating window going alone
  // must not leave the user without the dictation hotkey.
  if (label == "main") release_shortcuts(app);
}

void ShellReactions::on_second_instance(platform::App& app) {
  if (auto main = app.window("main")) {
    (void)main->show();
    (void)main->focus();
  }
  if (auto bubble = app.window("bubble")) (void)bubble->hide();
}

void ShellReactions::on_exit(platform::App& app) { release_shortcuts(app); }

}  // namespace app
