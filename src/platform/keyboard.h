#pragma once
// The seam under simulated typing: key presses sent to whichever window has the keyboard focus.
#include <memory>
#include <string>

#include "lib/error.h"

namespace platform {

enum class Key {
  Control,  // the Control modifier
  V,        // the key that types "v" in the current layout
};

class KeySimulator {
 public:
  // Releases every key this simulator pressed and has not released.
  virtual ~KeySimulator() = default;
  virtual lib::Status<std::string> press(Key key) = 0;
  virtual lib::Status<std::string> release(Key key) = 0;
  // Press, then release.
  virtual lib::Status<std::string> click(Key key) = 0;
};

// A simulator on a connection of its own; fails with the reason (no display, no input extension).
lib::Result<std::unique_ptr<KeySimulator>, std::string> create_key_simulator();

}  // namespace platform
