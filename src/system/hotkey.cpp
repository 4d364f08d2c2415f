/*
 * Registers global shortcuts under a normalised spelling and turns each press into an event for
 * the pages, with an extra hook for the dictation action. The commands at the end pack their
 * arguments into a task, pass it to the event loop and block until it answers; the functions they
 * call there do the work directly. Registering, unregistering and querying normalise the text
 * first, so different spellings of one shortcut meet at the same name. The hook is process-wide
 * and guarded by its own mutex.
 */
#include "system/hotkey.h"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/logging.h"
#include "lib/text.h"

namespace sys::hotkey {
namespace {

const logging::Logger kLog{"system::hotkey"};

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that starts at `i`; its length in `len` (1 for a stray byte).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte give the length, and 0 marks a byte that cannot start a
  // sequence. For E3 80 80, n is 3, the first byte leaves 3, and two shifts by six bits give
  // U+3000.
  int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text counts as one stray byte, so the caller moves on by
  // one and nothing past the end is read.
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < n; ++k) {
    unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (t & 0x3F);
  }
  len = static_cast<std::size_t>(n);
  return c;
}

// Works on code points because some white space takes several bytes. Malformed bytes decode to
// U+FFFD, which is not white space, so they stay in the text.
std::string_view trim_white_space(std::string_view s) {
  // Leading.
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  // Trailing: walk forward, remembering where the last non-space code point ends.
  std::size_t end = begin;
  // For two spaces, "a b" and one space, `begin` is 2 and `end` moves to 3 and then 5, which
  // leaves "a b". Text of nothing but white space leaves `end` at `begin`, an empty result.
  for (std::size_t i = begin; i < s.size();) {
    std::size_t len = 0;
    bool space = is_white_space(decode_at(s, i, len));
    i += len;
    if (!space) end = i;
  }
  return s.substr(begin, end - begin);
}

// Runs `operation` on the event loop and waits, without a time limit, for its one answer. On the
// event-loop thread the shell runs the task inside the hand-over, so the answer is already there.
template <class T>
lib::Result<T, std::string> on_event_loop(platform::App& app, std::function<lib::Result<T, std::string>()> operation) {
  using Answer = lib::Result<T, std::string>;
  std::promise<Answer> channel;
  // Taken before the promise is moved into the slot, since a moved-from promise has no future to
  // give.
  auto answer = channel.get_future();
  // Only the task holds the sending end: dropping the task unanswered closes the channel.
  struct Slot {
    std::mutex mutex;
    std::optional<std::promise<Answer>> sender;
  };
  auto slot = std::make_shared<Slot>();
  slot->sender.emplace(std::move(channel));
  auto handed = app.run_on_main_thread([slot, operation = std::move(operation)] {
    Answer result = operation();
    std::optional<std::promise<Answer>> sender;
    {
      std::lock_guard lock(slot->mutex);
      // Taking the sender out under the lock makes the answer a one-time thing: a second run of
      // the task would find the slot empty and send nothing.
      sender.swap(slot->sender);
    }
    if (sender) {
      try {
        sender->set_value(std::move(result));
      } catch (const std::future_error&) {
        // Nobody is waiting any more.
      }
    }
  });
  // Our own share must go before the wait. Otherwise a task dropped without running would leave
  // the promise alive in `slot`, and get() would block forever instead of throwing.
  slot.reset();
  if (!handed) return lib::fail(handed.error());
  try {
    // Throws future_error when the promise was destroyed unanswered; that becomes an ordinary
    // failure below.
    return answer.get();
  } catch (const std::future_error& e) {
    return lib::fail("主线程执行失败: " + std::string(e.what()));
  }
}

// The mutex and the hook are function-local statics, so they exist at first use even if that comes
// during another file's static initialisation.
std::mutex& recording_hook_mutex() {
  static std::mutex m;
  return m;
}

std::function<void()>& recording_hook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

// An empty function removes the hook.
void set_recording_hotkey_hook(std::function<void()> hook) {
  std::lock_guard lock(recording_hook_mutex());
  recording_hook() = std::move(hook);
}

lib::Result<std::string, std::string> normalize_shortcut(std::string_view text) {
  std::string s(trim_white_space(text));
  // Takes out the ASCII spaces inside the text too: "Control + Shift + A" becomes "Ctrl+Shift+A"
  // after the replacements.
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  // The replacements are case-sensitive and work inside longer words: "CommandOrControl+A" becomes
  // "CmdOrCtrl+A", while "CONTROL" stays as written.
  lib::replace_all(s, "control", "ctrl");
  lib::replace_all(s, "Control", "Ctrl");
  lib::replace_all(s, "command", "cmd");
  lib::replace_all(s, "Command", "Cmd");
  lib::replace_all(s, "option", "alt");
  lib::replace_all(s, "Option", "Alt");
  // Tested last, so text made up only of spaces is refused as well as empty text.
  if (s.empty()) return lib::fail(std::string("热键不能为空"));
  return s;
}

void on_hotkey_pressed(const HandlerState& state, platform::App& app, platform::ShortcutState event) {
  if (event != platform::ShortcutState::Pressed) return;
  kLog.info("热键触发: {}", state.shortcut);
  if (state.action == kToggleRecordingAction) {
    std::function<void()> hook;
    {
      std::lock_guard lock(recording_hook_mutex());
      // Copied so that the hook runs with the mutex released; a hook that calls
      // set_recording_hotkey_hook would otherwise deadlock. A hook replaced at this very moment
      // may still run once more.
      hook = recording_hook();
    }
    if (hook) hook();
  }
  // Members in the payload's order: action, then shortcut (also the sorted order).
  nlohmann::json payload{{"action", state.action}, {"shortcut", state.shortcut}};
  // The shell's emit queues the event for each page and cannot fail here.
  app.emit("hotkey-triggered", payload);
}

lib::Status<std::string> register_shortcut(platform::App& app, const std::string& shortcut, const std::string& action) {
  auto normal = normalize_shortcut(shortcut);
  if (!normal) return lib::fail(normal.error());
  // The handler shares ownership of this state, because it goes on being called long after this
  // function has returned.
  auto state = std::make_shared<const HandlerState>(HandlerState{*normal, action});
  // The handler keeps this bare pointer, so the application object must outlive the registration.
  platform::App* application = &app;
  auto registered = app.shortcuts().register_shortcut(
      *normal, [state, application](const std::string&, platform::ShortcutState event) {
        on_hotkey_pressed(*state, *application, event);
      });
  if (!registered) return lib::fail("注册热键失败: " + registered.error());
  kLog.info("热键已注册: {} -> {}", *normal, action);
  return lib::Unit{};
}

lib::Status<std::string> unregister_shortcut(platform::App& app, const std::string& shortcut) {
  auto normal = normalize_shortcut(shortcut);
  if (!normal) return lib::fail(normal.error());
  // Removing a shortcut that is not registered is a success, so callers can unregister without
  // asking first.
  if (!app.shortcuts().is_registered(*normal)) {
    kLog.info("热键未注册，跳过注销: {}", *normal);
    return lib::Unit{};
  }
  if (auto r = app.shortcuts().unregister(*normal); !r) return lib::fail("注销热键失败: " + r.error());
  kLog.info("热键已注销: {}", *normal);
  return lib::Unit{};
}

lib::Status<std::string> unregister_all_shortcuts(platform::App& app) {
  if (auto r = app.shortcuts().unregister_all(); !r) return lib::fail("注销所有热键失败: " + r.error());
  kLog.info("所有热键已注销");
  return lib::Unit{};
}

lib::Result<bool, std::string> is_shortcut_registered(platform::App& app, const std::string& shortcut) {
  auto normal = normalize_shortcut(shortcut);
  if (!normal) return lib::fail(normal.error());
  return app.shortcuts().is_registered(*normal);
}

lib::Status<std::string> register_hotkey(platform::App& app, std::string shortcut, std::string action) {
  platform::App* application = &app;
  // The strings move into the task, which then owns them whenever it runs.
  return on_event_loop<lib::Unit>(app, [application, shortcut = std::move(shortcut), action = std::move(action)] {
    return register_shortcut(*application, shortcut, action);
  });
}

lib::Status<std::string> unregister_hotkey(platform::App& app, std::string shortcut) {
  platform::App* application = &app;
  return on_event_loop<lib::Unit>(
      app, [application, shortcut = std::move(shortcut)] { return unregister_shortcut(*application, shortcut); });
}

lib::Result<bool, std::string> is_hotkey_registered(platform::App& app, std::string shortcut) {
  platform::App* application = &app;
  return on_event_loop<bool>(
      app, [application, shortcut = std::move(shortcut)] { return is_shortcut_registered(*application, shortcut); });
}

}  // namespace sys::hotkey
