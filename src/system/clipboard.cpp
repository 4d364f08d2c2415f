/*
 * Puts text on the clipboard, presses Ctrl+V through a key simulator and reads the clipboard back.
 * The paste is a chain of timer steps, where each step schedules the next and the last one reports
 * through the callback. The steps outlive the call that started them, so they own copies of what
 * they use.
 */
#include "system/clipboard.h"

#include <limits>
#include <utility>

#include "lib/logging.h"

namespace sys::clipboard {
namespace {

const logging::Logger kLog{"system::clipboard"};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a text of two three-byte
// characters gives 2, not 6.
std::size_t count_code_points(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

lib::Result<Desktop, std::string> desktop_session() {
  auto clipboard = platform::desktop_clipboard();
  if (!clipboard) return lib::fail(clipboard.error());
  return Desktop{*clipboard, [] { return platform::create_key_simulator(); },
                 [](std::chrono::milliseconds delay, std::function<void()> task) {
                   platform::run_after(delay, std::move(task));
                 }};
}

lib::Status<std::string> copy_to_clipboard(platform::Clipboard& clipboard, const std::string& text) {
  if (auto r = clipboard.set_text(text); !r) return lib::fail("复制到剪贴板失败: " + r.error());
  kLog.info("文本已复制到剪贴板，长度: {} 字符", count_code_points(text));
  return lib::Unit{};
}

// Returns once the first pause is scheduled; the result comes later through `done`. A failure to
// create the simulator or press Control is reported before the return.
void simulate_paste(const Desktop& desktop, Done done) {
  auto created = desktop.create_simulator();
  if (!created) return done(lib::fail("创建键盘模拟器失败: " + created.error()));
  // Shared by the timer steps; dropping it releases whatever is still held.
  std::shared_ptr<platform::KeySimulator> keys = std::move(*created);
  if (auto r = keys->press(platform::Key::Control); !r) return done(lib::fail("按下修饰键失败: " + r.error()));
  auto after = desktop.after;
  // `done` is copied, not moved, because this step needs it for its own failure as well as for the
  // next step.
  after(kKeyPause, [keys, after, done]() mutable {
    if (auto r = keys->click(platform::Key::V); !r) {
      keys.reset();  // Control up before the answer
      return done(lib::fail("按下 V 失败: " + r.error()));
    }
    after(kKeyPause, [keys, done]() mutable {
      auto r = keys->release(platform::Key::Control);
      // Let go before `done` runs, so the callback does not run while this step still holds the
      // simulator.
      keys.reset();
      if (!r) return done(lib::fail("释放修饰键失败: " + r.error()));
      kLog.info("模拟粘贴完成");
      done(lib::Unit{});
    });
  });
}

void paste_text(const Desktop& desktop, const std::string& text, uint64_t delay_ms, Done done) {
  // When the copy fails no key is pressed, since the paste would insert whatever the clipboard
  // held before.
  if (auto r = copy_to_clipboard(*desktop.clipboard, text); !r) return done(std::move(r));
  if (delay_ms == 0) return simulate_paste(desktop, std::move(done));
  kLog.info("等待 {} ms 后粘贴", delay_ms);
  // The cap is 9223372036854 ms, the largest count that still fits a signed 64-bit integer after
  // multiplying by 1000000 to get nanoseconds.
  auto capped = std::min<uint64_t>(delay_ms, std::numeric_limits<int64_t>::max() / 1000000);
  // Captures `desktop` by value: the caller's reference may be gone when the timer fires.
  desktop.after(std::chrono::milliseconds(capped),
                [desktop, done = std::move(done)]() mutable { simulate_paste(desktop, std::move(done)); });
}

void read_clipboard(platform::Clipboard& clipboard, TextDone done) {
  clipboard.read_text(kReadTimeout, [done = std::move(done)](lib::Result<std::string, std::string> r) {
    if (!r) return done(lib::fail("读取剪贴板失败: " + r.error()));
    done(std::move(r));
  });
}

}  // namespace sys::clipboard
