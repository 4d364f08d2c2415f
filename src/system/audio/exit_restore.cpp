/*
 * Registers the volume restore as the last work on SIGINT or SIGTERM.
 */
#include "system/audio/exit_restore.h"

#include "platform/termination.h"

namespace sys::audio {

void restore_volumes_on_termination_signals() { platform::on_termination_signals(restore_all_saved_volumes); }

}  // namespace sys::audio
