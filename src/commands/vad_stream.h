#pragma once
// Streaming voice-activity sessions: the page pushes PCM every 200 ms while the user speaks;
// each session runs its own detector over consecutive 512-sample windows, follows one speech
// run at a time and hands back every run that closed as one segment of audio.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/args.h"
#include "commands/vad_segment.h"
#include "lib/error.h"
#include "vad_silero/silero_vad.h"

namespace commands::vad {

// The optional `config` of vad_stream_start; snake_case keys in this order.
struct VadStreamConfig {
  uint64_t min_silence_ms = 600;    // non-speech that closes a run
  uint64_t pad_ms = 280;            // kept before a run's first speech window and after its close
  uint64_t max_segment_ms = 12000;  // run length from which the next non-speech window closes it
  uint64_t min_speech_ms = 300;     // shortest segment emitted
  bool enable_opus = true;          // Ogg/Opus, else raw PCM
  bool use_silero = true;           // a record that leaves it out gets false
  std::optional<float> silero_threshold = 0.5f;  // none means 0.5

  // The record used when `config` is absent or null.
  static VadStreamConfig defaults() { return {}; }
  float threshold() const { return silero_threshold.value_or(0.5f); }
};

// Reads the record from a JSON object (unknown keys ignored) or from an array of 5 to 7 values
// in field order. The error is the reader's message for the argument error.
lib::Result<VadStreamConfig> read_vad_stream_config(const Json& value);

// The record with its name and every field, for the log.
std::string describe(const VadStreamConfig& config);

struct PushOutcome {
  std::vector<AudioSegment> closed_segments;
  uint64_t buffer_duration_ms = 0;
  bool has_pending_speech = false;
};

struct FlushOutcome {
  std::optional<AudioSegment> segment;
  uint64_t total_speech_duration_ms = 0;
};

// The Ogg/Opus stream of the open speech run, built while the run is open: the samples the run
// will certainly keep are handed over as they arrive and encoded, whole frame by whole frame, on
// a thread of their own, so a push costs no encoding and closing the run only encodes the last
// frames and writes the pages. Its bytes are those of encoding the run's samples in one go.
class RunEncoder {
 public:
  RunEncoder() = default;
  RunEncoder(RunEncoder&&) noexcept = default;
  RunEncoder& operator=(RunEncoder&& other) noexcept;
  ~RunEncoder();

  // Begins a stream at this sample of the buffer (a stream already begun is dropped).
  void start(uint64_t first_sample);
  // Gives the stream up; work under way for it stops.
  void drop();
  bool active() const { return stream_ != nullptr; }
  uint64_t first_sample() const { return start_; }
  // Hands over the buffer's samples up to `until`.
  void feed(std::span<const int16_t> buffer, uint64_t until);
  // Waits until the encoding thread has encoded everything handed over (tests, benchmarks).
  void wait_until_encoded();
  // The stream of the samples [first_sample, end): once the encoding thread has let go of it,
  // what was encoded past `end` is undone (or the stream is built anew), the rest is encoded
  // here, and the pages are written. The stream is dropped afterwards.
  lib::Result<audio::opus::OpusEncodeResult> finish(std::span<const int16_t> buffer, uint64_t end);

  struct Stream;  // shared with the encoding thread

 private:
  std::shared_ptr<Stream> stream_;
  uint64_t start_ = 0;
  uint64_t fed_ = 0;  // end of the samples handed over, as a buffer position
};

// One open session. Keeps every sample pushed to it; segments are cut from it by position.
class StreamSession {
 public:
  // With `encode_at_close`, a segment's audio is encoded whole by it when the segment closes
  // (tests and the benchmark compare that with the default, encoding the run as it arrives).
  StreamSession(VadStreamConfig config, std::unique_ptr<vad_silero::SpeechDetector> detector,
                OpusEncodeFn encode_at_close = nullptr);

  // Appends the samples, examines every new complete window and answers the runs that closed.
  // Without a detector the samples are kept and the push fails with
  // "Silero VAD 未加载，无法进行流式切片".
  lib::Result<PushOutcome> push(std::span<const int16_t> samples);

  // The tail left by the pushes, as at most one segment ending no later than max_end_ms.
  FlushOutcome flush(std::optional<uint64_t> max_end_ms);

  // Waits until the open run's samples are encoded as far as they were handed over (tests,
  // benchmarks).
  void wait_until_encoded() { run_audio_.wait_until_encoded(); }

  const VadStreamConfig& config() const { return config_; }
  bool in_speech() const { return in_speech_; }
  uint64_t processed() const { return processed_; }
  uint64_t last_closed_end() const { return last_closed_end_; }
  uint64_t speech_start() const { return speech_start_; }
  uint32_t next_seq() const { return next_seq_; }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  AudioSegment emit(uint64_t start, uint64_t end, uint32_t seq, const char* flush_reason);

  std::vector<int16_t> buffer_;
  std::unique_ptr<vad_silero::SpeechDetector> silero_;
  VadStreamConfig config_;
  OpusEncodeFn encode_at_close_;
  RunEncoder run_audio_;
  uint64_t processed_ = 0;        // first sample of the first window not yet examined
  uint64_t last_closed_end_ = 0;  // end of the last segment a push emitted
  uint64_t speech_start_ = 0;
  uint64_t silence_run_ = 0;
  uint32_t next_seq_ = 1;
  bool in_speech_ = false;
};

// The process-wide table of open sessions, behind one lock. Bounded: a session idle for more
// than 10 minutes is dropped, and at most 8 live at once (opening a ninth drops the one idle
// longest).
class StreamSessionTable {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kMaxSessions = 8;
  static constexpr std::chrono::minutes kIdleLimit{10};

  // Errors of every operation: "锁失败: <cause>" once a holder of the lock failed midway.
  lib::Status<std::string> insert(const std::string& id, StreamSession session);
  // Runs `fn` on the session under the lock; nullopt when there is no such session.
  template <class F>
  lib::Result<std::optional<std::invoke_result_t<F, StreamSession&>>> with(const std::string& id, F&& fn);
  // Takes the session out of the table (nullopt when there is none).
  lib::Result<std::optional<StreamSession>> remove(const std::string& id);

  std::size_t size();
  void set_clock(Clock clock);  // tests

 private:
  struct Entry {
    StreamSession session;
    std::chrono::steady_clock::time_point last_used;
  };
  class Guard;
  std::chrono::steady_clock::time_point now() const;
  void drop_idle(std::chrono::steady_clock::time_point now);

  std::mutex mutex_;
  bool poisoned_ = false;
  std::map<std::string, Entry> sessions_;
  Clock clock_;
};

StreamSessionTable& vad_stream_sessions();

// ---- template implementation

// Holds the lock; an exception escaping while it is held leaves the table marked broken, as a
// session may be half updated.
class StreamSessionTable::Guard {
 public:
  explicit Guard(StreamSessionTable& t) : table_(t), lock_(t.mutex_), exceptions_(std::uncaught_exceptions()) {}
  ~Guard() {
    if (std::uncaught_exceptions() > exceptions_) table_.poisoned_ = true;
  }
  bool broken() const { return table_.poisoned_; }

 private:
  StreamSessionTable& table_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

std::string lock_failure_text();

template <class F>
lib::Result<std::optional<std::invoke_result_t<F, StreamSession&>>> StreamSessionTable::with(const std::string& id,
                                                                                          F&& fn) {
  using R = std::invoke_result_t<F, StreamSession&>;
  Guard guard(*this);
  if (guard.broken()) return lib::fail(lock_failure_text());
  auto t = now();
  drop_idle(t);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::optional<R>();
  it->second.last_used = t;
  return std::optional<R>(fn(it->second.session));
}

}  // namespace commands::vad
