#pragma once
// Giving the other applications their volumes back when the program ends while it holds them
// silenced (the audio server would otherwise keep them at zero, and may even remember that
// for their next streams).
#include "system/audio/session_suppression.h"  // restore_all_saved_volumes(), for a normal exit

namespace sys::audio {

// Makes SIGINT and SIGTERM restore the saved volumes before they end the process: the signal is
// handed to a thread of our own (nothing of the audio library runs in a signal handler), which
// restores and then ends the process by that same signal. A second signal during the restore
// ends it at once. A signal that was ignored when this is called stays ignored. Call it once,
// early; later calls do nothing.
void restore_volumes_on_termination_signals();

}  // namespace sys::audio
