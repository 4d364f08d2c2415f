#pragma once
// Audio-session suppression commands: silence the other applications while recording.
#include "commands/args.h"

namespace commands {

Answer set_system_mute(bool mute);
Answer get_system_mute();

}  // namespace commands
