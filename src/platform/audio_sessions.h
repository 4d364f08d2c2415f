#pragma once
// The seam under audio-session suppression: the walk over other applications' playback sessions
// with their per-session volume, and the few facts about processes that tell our own sessions
// apart. The Linux implementation walks PulseAudio's sink-inputs (also served by PipeWire's pulse
// server) and reads /proc.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/error.h"

namespace platform {

// One playback session as a walk hands it over. The texts are owned copies.
struct AudioSessionEntry {
  std::string device_id;     // the output device the session plays to
  uint32_t pid = 0;          // its process, 0 when unknown
  std::string display_name;  // the name the system's mixer shows for it
  std::string instance_id;   // names this very session; may be empty
  std::string session_id;    // names the application's session; may be empty
  uint64_t handle = 0;       // the source's own reference, valid during the visit only
};

enum class VolumeChange {
  applied,
  session_gone,  // the session ended between the listing and the change
};

using AudioSessionVisitor = std::function<lib::Status<lib::ChainedError>(const AudioSessionEntry&)>;

// One connection to the audio system, opened for one suppression or restore and dropped after it.
class AudioSessionSource {
 public:
  virtual ~AudioSessionSource() = default;
  // Visits every session of every output device, devices in the system's order and sessions in
  // index order. A visitor error ends the walk at once and is the walk's error.
  virtual lib::Status<lib::ChainedError> for_each_session(const AudioSessionVisitor& visitor) = 0;
  // The session's volume, 1.0 being full volume; may lie outside 0.0 ... 1.0.
  virtual lib::Result<float, lib::ChainedError> volume(const AudioSessionEntry& entry) = 0;
  // Sets every channel of the session to the volume.
  virtual lib::Result<VolumeChange, lib::ChainedError> set_volume(const AudioSessionEntry& entry, float volume) = 0;
};

using AudioSessionSourceFactory = std::function<lib::Result<std::unique_ptr<AudioSessionSource>, lib::ChainedError>()>;

// Connects to the system's audio server; fails with the server's error text.
lib::Result<std::unique_ptr<AudioSessionSource>, lib::ChainedError> open_audio_session_source();

// What the skip rule needs to know about processes.
class ProcessTree {
 public:
  virtual ~ProcessTree() = default;
  virtual uint32_t self_pid() const = 0;
  // Full path of the process's executable, when it can be read.
  virtual std::optional<std::string> image_path(uint32_t pid) const = 0;
  // The parent's process id (0 for a process without one), when the process can be read.
  virtual std::optional<uint32_t> parent_pid(uint32_t pid) const = 0;
  // Folder of our own executable, when it can be had.
  virtual std::optional<std::string> executable_folder() const = 0;
};

// The running system's processes, read fresh at every question.
const ProcessTree& system_process_tree();

}  // namespace platform
