#pragma once
// The process start-up of the program: the single instance, the log, the state, the shell with
// its windows and the dispatcher behind its bridge, then the event loop.
namespace app {

// Returns the exit status (a normal run ends the process itself).
int run(int argc, char** argv);

}  // namespace app
