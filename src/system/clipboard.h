#pragma once
// Clipboard and simulated paste: put a text on the clipboard and press Ctrl+V into the focused
// window. Every wait is an event-loop timer, so our process keeps serving the clipboard while the
// target program asks it for the text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/error.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"

namespace sys::clipboard {

// What the paste needs of the desktop session; tests put fakes in.
struct Desktop {
  std::shared_ptr<platform::Clipboard> clipboard;
  std::function<lib::Result<std::unique_ptr<platform::KeySimulator>, std::string>()> create_simulator;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
};

// The session this process runs in; the reason when there is none (the command-line driver).
lib::Result<Desktop, std::string> desktop_session();

// How long a read waits for the clipboard's owner to hand over its text.
inline constexpr std::chrono::milliseconds kReadTimeout{2000};
// The pauses around the V key, so the target sees Control held.
inline constexpr std::chrono::milliseconds kKeyPause{20};

using Done = std::function<void(lib::Status<std::string>)>;
using TextDone = std::function<void(lib::Result<std::string, std::string>)>;

lib::Status<std::string> copy_to_clipboard(platform::Clipboard& clipboard, const std::string& text);
// Control down, pause, V, pause, Control up; Control never stays down. `done` runs once.
void simulate_paste(const Desktop& desktop, Done done);
// Copies, waits `delay_ms` (none for 0), then simulates the paste. `done` runs once.
void paste_text(const Desktop& desktop, const std::string& text, uint64_t delay_ms, Done done);
void read_clipboard(platform::Clipboard& clipboard, TextDone done);

}  // namespace sys::clipboard
