#pragma once
// The seam under clipboard work: the desktop session's text clipboard and the event-loop timer
// that every wait around it uses. On X11 the clipboard's content is served by its owner from its
// event loop, so nothing here may block that loop: reads answer later, waits are timers.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "lib/error.h"

namespace platform {

class Clipboard {
 public:
  using ReadDone = std::function<void(lib::Result<std::string, std::string>)>;
  virtual ~Clipboard() = default;
  // Replaces the clipboard's whole content with the text; other programs paste it from then on.
  virtual lib::Status<std::string> set_text(const std::string& text) = 0;
  // Reads the clipboard's text. `done` runs once, on the event-loop thread, with the text or the
  // reason there is none (no text on the clipboard, no answer from its owner within `timeout`).
  virtual void read_text(std::chrono::milliseconds timeout, ReadDone done) = 0;
};

// The clipboard of the desktop session this process runs in, for use on the event-loop thread;
// fails with the reason when there is none (the command-line driver has no session).
lib::Result<std::shared_ptr<Clipboard>, std::string> desktop_clipboard();

// Runs the task on the event-loop thread once the delay has passed; the loop goes on meanwhile.
void run_after(std::chrono::milliseconds delay, std::function<void()> task);

}  // namespace platform
