#pragma once
// One running instance per user, without a session bus: the first start holds a lock file and
// listens on a Unix socket in a private (0700) folder; a later start connects, and the running
// instance shows itself. Both sides check that the peer runs as the same user.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/error.h"

namespace platform {

// <local data>/<app identifier>/instance
std::filesystem::path instance_folder();

class InstanceLock {
 public:
  // Takes the lock in the folder (created 0700 when missing; a folder of another user, or a
  // symbolic link, is refused). The first instance also starts listening.
  static lib::Result<InstanceLock, std::string> acquire(const std::filesystem::path& folder);
  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();

  bool primary() const { return lock_fd_ >= 0; }
  // The listening socket of the first instance (non-blocking), for the event loop to watch.
  int listen_fd() const { return listen_fd_; }

  // Later start: asks the running instance to show itself and waits for its acknowledgement.
  lib::Status<std::string> hand_over(std::chrono::milliseconds timeout) const;

  enum class Incoming { Activate, Refused, None };
  // First instance: takes one waiting connection. Activate when it came from our own user (it is
  // acknowledged); Refused for another user's process; None when nothing was waiting.
  Incoming accept_one() const;

 private:
  InstanceLock() = default;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

}  // namespace platform
