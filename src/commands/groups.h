#pragma once
// The command groups, each with its table (defined at the end of the group's file). A new
// command goes into its group's table; a new group is added here and to the registry's list.
#include "commands/command.h"

namespace commands {

CommandTable core_commands();            // core_commands.cpp
CommandTable history_commands();         // history.cpp: settings, history, data folders, recordings
CommandTable desktop_commands();         // system.cpp: hotkeys, clipboard, windows, text files
CommandTable audio_commands();           // audio.cpp: other applications' audio
CommandTable voice_activity_commands();  // vad.cpp
CommandTable media_file_commands();      // file_transcribe.cpp
CommandTable language_model_commands();  // network.cpp

}  // namespace commands
