// The desktop facilities of a program without a desktop session (the command-line driver, the
// tests that need no display): there is no clipboard and no keyboard to send keys to, and no
// event loop to time anything on.
#include "platform/clipboard.h"
#include "platform/keyboard.h"

namespace platform {
namespace {
constexpr const char* kNoSession = "没有图形桌面会话（命令行模式下不可用）";
}  // namespace

lib::Result<std::shared_ptr<Clipboard>, std::string> desktop_clipboard() { return lib::fail(std::string(kNoSession)); }

lib::Result<std::unique_ptr<KeySimulator>, std::string> create_key_simulator() {
  return lib::fail(std::string(kNoSession));
}

// Nothing here waits on an event loop; the task runs at once.
void run_after(std::chrono::milliseconds, std::function<void()> task) { task(); }

}  // namespace platform
