#pragma once
// Silencing every other application's playback while the user dictates, and giving each its
// volume back afterwards. The volumes from before the first suppression are kept in one
// process-wide table until they have been put back.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lib/error.h"
#include "platform/audio_sessions.h"

namespace sys::audio {

// Session key -> volume before the suppression, 0.0 ... 1.0.
using SessionVolumeMap = std::unordered_map<std::string, float>;

inline constexpr const char* kCacheLockError = "锁定会话音量缓存失败";

// The table of saved volumes behind a mutex. A holder that ends by an exception leaves the table
// unusable (its content may be half-changed): every later lock fails with kCacheLockError.
class SessionVolumeCache {
 public:
  // Runs `fn` on the locked table; fails without running it once the table is unusable.
  lib::Status<lib::ChainedError> with_locked(const std::function<void(SessionVolumeMap&)>& fn);

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  SessionVolumeMap map_;
};

// Suppression and restore over one table, one way to reach the sessions and one view of the
// processes. Calls of one suppressor never overlap: each runs whole under its own lock.
class SessionSuppressor {
 public:
  SessionSuppressor(SessionVolumeCache& cache, platform::AudioSessionSourceFactory open_source,
                    const platform::ProcessTree& processes);

  lib::Status<lib::ChainedError> set_sessions_suppressed(bool mute);
  lib::Status<lib::ChainedError> suppress_session_volumes();
  // Puts the saved volumes back. A saved volume leaves the table once its session has it back,
  // or once a complete walk found that its session no longer exists; whatever a failure left
  // unrestored stays saved for the next attempt.
  lib::Status<lib::ChainedError> restore_session_volumes();
  lib::Result<bool, lib::ChainedError> is_sessions_suppressed();
  // Restores only when something is saved (no connection to the audio server otherwise).
  void restore_if_saved();

  lib::Result<SessionVolumeMap, lib::ChainedError> capture_session_volumes(platform::AudioSessionSource& source);
  lib::Result<std::size_t, lib::ChainedError> zero_snapshot_sessions(platform::AudioSessionSource& source,
                                                                     const SessionVolumeMap& snapshot);

 private:
  bool skip(const platform::AudioSessionEntry& e) const;
  lib::Status<lib::ChainedError> suppress_locked();
  lib::Status<lib::ChainedError> restore_locked();

  std::mutex call_mutex_;
  SessionVolumeCache& cache_;
  platform::AudioSessionSourceFactory open_source_;
  const platform::ProcessTree& processes_;
};

// ---- the process-wide table and suppressor (the audio server and /proc)
SessionVolumeCache& session_volume_cache();
lib::Status<lib::ChainedError> set_sessions_suppressed(bool mute);
lib::Result<bool, lib::ChainedError> is_sessions_suppressed();
// For the program's end: gives the other applications their volumes back when anything is still
// suppressed. Safe from any thread but never from a signal handler.
void restore_all_saved_volumes();

}  // namespace sys::audio
