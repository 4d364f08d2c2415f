#include "platform/linux/global_shortcuts.h"

namespace platform::gtk {
namespace {

// Key grabs are not wired up yet: every registration is refused with a clear text, so start-up
// and the hotkey commands report it and the program runs without global hotkeys.
class UnavailableShortcuts final : public GlobalShortcuts {
 public:
  lib::Status<std::string> register_shortcut(const std::string& shortcut, Handler) override {
    return lib::fail("此平台暂不支持全局热键: " + shortcut);
  }
  lib::Status<std::string> unregister(const std::string&) override { return lib::Unit{}; }
  lib::Status<std::string> unregister_all() override { return lib::Unit{}; }
  bool is_registered(const std::string&) override { return false; }
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() { return std::make_unique<UnavailableShortcuts>(); }

}  // namespace platform::gtk
