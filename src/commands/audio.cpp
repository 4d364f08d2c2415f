// Audio-session suppression commands: silence the other applications while recording.
#include "commands/audio.h"
#include "commands/groups.h"
#include "system/audio/session_suppression.h"

namespace commands {

// Success answers JSON null; a failure rejects the call with the error's message alone.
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

// `mute` is read before set_system_mute runs, so a missing or null value is refused without
// touching the sessions.
CommandTable audio_commands() {
  return {
      sync("set_system_mute", set_system_mute, flag("mute")),
      sync("get_system_mute", get_system_mute),
  };
}

}  // namespace commands
