// Audio-session suppression commands: silence the other applications while recording.
#include "commands/handlers.h"
#include "system/audio/session_suppression.h"

namespace commands {

Answer set_system_mute(bool mute) {
  auto r = sys::audio::set_sessions_suppressed(mute);
  if (!r) return lib::fail(r.error().message());
  return Json(nullptr);
}

Answer get_system_mute() {
  auto r = sys::audio::is_sessions_suppressed();
  if (!r) return lib::fail(r.error().message());
  return Json(*r);
}

}  // namespace commands
