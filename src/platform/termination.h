#pragma once
// The last work before the process ends by SIGINT or SIGTERM (Ctrl+C, a service manager), done
// outside the signal handler.
#include <functional>

namespace platform {

// From now on SIGINT and SIGTERM hand their arrival to a thread of our own, which runs `last_work`
// and then ends the process by that same signal. A second signal during that work ends it at once.
// A signal that was ignored when this is called stays ignored. Only the first call counts.
void on_termination_signals(std::function<void()> last_work);

}  // namespace platform
