/*
 * Cuts a growing stream of 16 kHz PCM into speech segments. Each push appends to the session's
 * buffer, runs the detector over whole windows and emits a segment when silence or length closes
 * the open run; a flush sends at most one more. While a run is open, the samples sure to belong to
 * it go to one encoding thread shared by the process, so closing has little left to encode.
 * Positions are sample indexes into the buffer, counted from the session's first sample. Sessions
 * live in a locked table that drops idle ones and, when full, the least recently used.
 */
#include "commands/vad_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "lib/logging.h"
#include "platform/threads.h"

namespace commands::vad {
namespace {

const logging::Logger kLog{"commands::vad"};
constexpr uint64_t kSamplesPerMs = 16;
constexpr uint64_t kWindow = vad_silero::kWindowSamples;

// Settings arrive as arbitrary 64-bit numbers, and a wrapped product would turn a huge limit into
// a tiny one. A max_segment_ms of 2^60 times 16 would wrap to 0 and close runs at their first
// silent window; held at the maximum, it acts as no limit.
uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}
uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// The order is the contract for the array form of the record: element i is read as name i. The two
// fields that may be left out have to stay last.
constexpr const char* kFieldNames[] = {"min_silence_ms", "pad_ms",     "max_segment_ms",  "min_speech_ms",
                                       "enable_opus",    "use_silero", "silero_threshold"};

// Why a field of the record was refused; every refusal names the field.
std::string field_refusal(const lib::Refusal& r) {
  using lib::Want;
  // Tested before `r.value` is dereferenced, as an absent field has no value to quote.
  if (r.problem == lib::Refusal::Problem::Missing) return fmt::format("missing field `{}`", r.key);
  const Json& v = *r.value;
  if (r.want == Want::U64) return fmt::format("invalid value: {} {}, expected u64 for `{}`", lib::kind_of(v), v.dump(), r.key);
  if (r.want == Want::Boolean) return fmt::format("invalid type: {}, expected a boolean for `{}`", lib::kind_of(v), r.key);
  if (r.problem == lib::Refusal::Problem::OutOfRange) return lib::f32_range_text(v, r.key);
  return fmt::format("invalid type: {}, expected f32 for `{}`", lib::kind_of(v), r.key);
}

// The fields in their order; a field left out of the record keeps the value it has.
VadStreamConfig read_fields(const Json& object) {
  lib::JsonReader r(object, field_refusal);
  VadStreamConfig c;
  c.min_silence_ms = r.uint64("min_silence_ms");
  c.pad_ms = r.uint64("pad_ms");
  c.max_segment_ms = r.uint64("max_segment_ms");
  c.min_speech_ms = r.uint64("min_speech_ms");
  c.enable_opus = r.boolean("enable_opus");
  // Left out means false, which gives a session without a detector, whose pushes fail.
  c.use_silero = r.boolean_or("use_silero", false);
  c.silero_threshold = r.opt_f32("silero_threshold");
  return c;
}

// For log lines only. Padding is counted too, so the figure can be up to two bytes high: 4 bytes
// become 8 characters and are shown as 6.
std::string base64_len_as_bytes(const std::string& b64) { return std::to_string(b64.size() * 3 / 4); }

}  // namespace

// ------------------------------------------------------------------ the record

lib::Result<VadStreamConfig> read_vad_stream_config(const Json& value) {
  // Both accepted shapes are brought to an object first, so one reader checks the fields.
  Json fields = Json::object();
  if (value.is_object()) {
    fields = value;
  } else if (value.is_array()) {
    // The bounds match kFieldNames: five required fields, then two optional ones. The upper bound
    // also keeps the index below inside that array.
    if (value.size() < 5 || value.size() > 7)
      return lib::fail(fmt::format("invalid length {}, expected struct VadStreamConfig with 5 to 7 elements",
                                   value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) fields[kFieldNames[i]] = value[i];
  } else {
    return lib::fail(fmt::format("invalid type: {}, expected struct VadStreamConfig", lib::kind_of(value)));
  }
  try {
    return read_fields(fields);
  } catch (const lib::ArgumentError& e) {
    // A refused field arrives as an exception and leaves as a failed result, so callers handle one
    // kind of error.
    return lib::fail(std::string(e.what()));
  }
}

std::string describe(const VadStreamConfig& c) {
  return fmt::format(
      "VadStreamConfig {{ min_silence_ms: {}, pad_ms: {}, max_segment_ms: {}, min_speech_ms: {}, enable_opus: {}, "
      "use_silero: {}, silero_threshold: {} }}",
      c.min_silence_ms, c.pad_ms, c.max_segment_ms, c.min_speech_ms, c.enable_opus, c.use_silero,
      c.silero_threshold ? fmt::format("{}", *c.silero_threshold) : std::string("none"));
}

// ------------------------------------------------------------------ a run's stream

struct RunEncoder::Stream {
  // Guards the fields below, except that the encoder is used without it while `working` is set.
  std::mutex mutex;
  // Signalled when `working` or `queued` falls, which is what `finish` and `wait_until_encoded`
  // wait for.
  std::condition_variable idle;
  // Used by the encoding thread only while `working`, by the session only once it is closed.
  std::optional<audio::opus::OggOpusEncoder> encoder;
  std::string error;             // why encoding failed; the segment then goes out as PCM
  std::vector<int16_t> waiting;  // handed over, not yet given to the encoder
  bool queued = false;           // the encoding thread has it in hand or in its queue
  // True while the thread is inside the encoder without holding the mutex; a closing run must not
  // touch the encoder until it is false.
  bool working = false;
  bool closed = false;  // finished or dropped: nothing more is encoded for it
};

namespace {

// Encodes open runs' samples between pushes, for every session of the process. It lives until
// the process ends.
class EncodingThread {
 public:
  // Not freed on purpose of lifetime: the detached thread uses these members until the process
  // ends, so no static destructor may take them away.
  static EncodingThread& instance() {
    static auto* thread = new EncodingThread;
    return *thread;
  }

  // False when the thread could not be started: the runs are then encoded when they close.
  bool post(std::shared_ptr<RunEncoder::Stream> stream) {
    if (!running_) return false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(stream));
    }
    wake_.notify_one();
    return true;
  }

 private:
  // A closing run waits at most this much work (two frames) for the thread to let go.
  static constexpr std::size_t kStep = 2 * 320;

  EncodingThread() {
    try {
      // The members are initialised before this body runs, so the thread can use the queue at
      // once. `loop` does not read `running_`, which is set just after.
      std::thread([this] { loop(); }).detach();
      running_ = true;
    } catch (const std::system_error& e) {
      kLog.warn("[VAD Stream] 无法启动编码线程，语音段将在闭合时整段编码: {}", e.what());
    }
  }

  void loop() {
    platform::set_current_thread_name("vad-encode");
    for (;;) {
      std::shared_ptr<RunEncoder::Stream> stream;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        // This shared pointer keeps the stream alive even if the session drops its own in the
        // meantime.
        stream = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs without the queue's mutex, so other sessions can post while this one is being
      // encoded.
      work(*stream);
    }
  }

  // Encodes a stream step by step until nothing waits, the run is closed or the encoder has
  // failed. The stream's mutex is held to take a step and to report it, not during the encoding
  // itself.
  static void work(RunEncoder::Stream& s) {
    std::vector<int16_t> step;
    for (;;) {
      {
        std::lock_guard lock(s.mutex);
        // The test and the clearing of `queued` share one lock with the insertion in `feed`, so
        // late samples are either seen here or cause a new post. Split apart, they could lie in
        // `waiting` with nobody to encode them.
        if (s.closed || !s.encoder || s.waiting.empty()) {
          s.queued = false;
          s.idle.notify_all();
          return;
        }
        // Small steps bound how long a closing run waits: 1500 waiting samples go as 640, 640 and
        // 220.
        const std::size_t n = std::min(kStep, s.waiting.size());
        step.assign(s.waiting.begin(), s.waiting.begin() + static_cast<std::ptrdiff_t>(n));
        s.waiting.erase(s.waiting.begin(), s.waiting.begin() + static_cast<std::ptrdiff_t>(n));
        s.working = true;
      }
      // Unlocked, so a push can hand over more samples meanwhile; `working` keeps the closing run
      // away from the encoder.
      auto appended = s.encoder->append(step);
      {
        std::lock_guard lock(s.mutex);
        s.working = false;
        if (!appended) {
          s.error = appended.error();
          // Without an encoder the next turn of the loop ends, and `finish` reports the stored
          // error.
          s.encoder.reset();
        }
      }
      s.idle.notify_all();
    }
  }

  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<RunEncoder::Stream>> queue_;
};

}  // namespace

// The stream held so far is dropped first; otherwise the thread would go on encoding a run that
// nobody will close.
RunEncoder& RunEncoder::operator=(RunEncoder&& other) noexcept {
  if (this != &other) {
    drop();
    stream_ = std::move(other.stream_);
    start_ = other.start_;
    fed_ = other.fed_;
  }
  return *this;
}

RunEncoder::~RunEncoder() { drop(); }

// Begins a run at this buffer position and abandons any earlier one. If no encoder can be created
// the run still goes on: the error is kept and comes out of `finish`, which makes the segment PCM.
void RunEncoder::start(uint64_t first_sample) {
  drop();
  stream_ = std::make_shared<Stream>();
  start_ = fed_ = first_sample;
  auto encoder = audio::opus::OggOpusEncoder::create(audio::opus::kSpeechEncodeConfig);
  if (encoder) stream_->encoder.emplace(std::move(*encoder));
  else stream_->error = encoder.error();
}

// Does not wait for the thread. The thread holds its own reference, sees `closed` before its next
// step and lets the stream go.
void RunEncoder::drop() {
  if (!stream_) return;
  {
    std::lock_guard lock(stream_->mutex);
    stream_->closed = true;  // the encoding thread stops after its current step
  }
  stream_.reset();
}

// Copies the samples from `fed_` up to `until`, so the thread does not read the session's buffer,
// which can be reallocated by the next push. With `fed_` at 8000, feeding to 11200 copies 3200
// samples. `until` must not exceed the buffer's size; a position already reached is ignored.
void RunEncoder::feed(std::span<const int16_t> buffer, uint64_t until) {
  if (!stream_ || until <= fed_) return;
  bool post = false;
  {
    std::lock_guard lock(stream_->mutex);
    stream_->waiting.insert(stream_->waiting.end(), buffer.begin() + static_cast<std::ptrdiff_t>(fed_),
                            buffer.begin() + static_cast<std::ptrdiff_t>(until));
    // A stream already queued picks up the new samples by itself, so it is not posted twice.
    post = !stream_->queued && stream_->encoder.has_value();
    stream_->queued = stream_->queued || post;
  }
  fed_ = until;
  // Posted after the stream's mutex is released. `fed_` may stay advanced on failure, because
  // `finish` goes by what the encoder really took, not by what was handed over.
  if (post && !EncodingThread::instance().post(stream_)) {
    std::lock_guard lock(stream_->mutex);
    stream_->queued = false;
    stream_->waiting.clear();  // the close takes them from the buffer
  }
}

// Blocks until the thread has let go of the stream. It returns at once when there is no run or
// nothing was queued.
void RunEncoder::wait_until_encoded() {
  if (!stream_) return;
  std::unique_lock lock(stream_->mutex);
  stream_->idle.wait(lock, [&] { return !stream_->queued; });
}

// Closes the run at `end` and returns its whole Ogg stream. It needs an active run and an `end`
// between the run's start and the buffer's size. The stream is taken out of this object, so a
// later `feed` or `drop` does nothing.
lib::Result<audio::opus::OpusEncodeResult> RunEncoder::finish(std::span<const int16_t> buffer, uint64_t end) {
  const auto started = std::chrono::steady_clock::now();
  std::shared_ptr<Stream> s = std::move(stream_);
  std::unique_lock lock(s->mutex);
  s->closed = true;
  s->idle.wait(lock, [&] { return !s->working; });
  // The encoder is this thread's now; what still waits is taken from the buffer instead.
  if (!s->encoder) return lib::fail(s->error);
  auto& encoder = *s->encoder;
  const uint64_t length = end - start_;
  // A flush may end the run before samples already encoded.
  const uint64_t kept = encoder.values() > length ? encoder.rewind(length) : encoder.values();
  // Adds what the encoder still lacks. For a run from 16000 to 48000 with 25600 samples encoded,
  // the last 6400 come from position 41600 on. After a rewind, `kept` is what it retained, and the
  // rest up to `end` is encoded again.
  auto appended = encoder.append(buffer.subspan(start_ + kept, length - kept));
  if (!appended) return lib::fail(appended.error());
  auto ogg = encoder.finish();
  if (!ogg) return lib::fail(ogg.error());
  audio::opus::OpusEncodeResult r;
  r.ogg = std::move(*ogg);
  // Covers the time spent closing, including the wait for the thread, but not the steps encoded
  // earlier in the background.
  r.encode_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  r.original_bytes = 2 * length;
  r.compressed_bytes = r.ogg.size();
  return r;
}

// ------------------------------------------------------------------ one session

StreamSession::StreamSession(VadStreamConfig config, std::unique_ptr<vad_silero::SpeechDetector> detector,
                             OpusEncodeFn encode_at_close)
    : silero_(std::move(detector)), config_(config), encode_at_close_(encode_at_close) {}

// Builds the segment for samples `start` up to `end`, which must lie in the buffer in that order.
// It does not advance `next_seq_` or `last_closed_end_`; that is left to the caller. A null
// `flush_reason` means that a push closed the segment.
AudioSegment StreamSession::emit(uint64_t start, uint64_t end, uint32_t seq, const char* flush_reason) {
  std::span<const int16_t> samples(buffer_.data() + start, end - start);
  AudioSegment s;
  s.seq = seq;
  s.start_ms = start / kSamplesPerMs;
  s.end_ms = end / kSamplesPerMs;
  SegmentAudio audio;
  if (!config_.enable_opus) {
    // The encoded run can be used only if it began at this very sample; a tail sent by a flush
    // starts elsewhere.
    audio = segment_audio(samples, nullptr);
  } else if (run_audio_.active() && run_audio_.first_sample() == start) {
    auto ogg = run_audio_.finish(buffer_, end);
    audio = segment_audio(samples, &ogg);
  } else {
    // No run was being encoded: the tail after the last segment, or encoding at close.
    audio = encode_segment_audio(samples, true,
                                 encode_at_close_ ? encode_at_close_ : &audio::opus::encode_pcm_to_ogg_opus);
  }
  if (flush_reason == nullptr) {
    if (audio.format == kFormatOggOpus) {
      kLog.debug("[VAD Stream] Opus 编码成功 seq={}: PCM={}samples -> Opus={}bytes, 编码耗时={}ms", seq,
                 samples.size(), audio.output_bytes, audio.encode_ms);
    } else if (!audio.opus_error.empty()) {
      kLog.warn("[VAD Stream] Opus 编码失败 seq={}: {}, 回退到 PCM", seq, audio.opus_error);
    }
  }
  s.audio_base64 = std::move(audio.base64);
  s.audio_format = std::move(audio.format);
  if (flush_reason == nullptr) {
    kLog.debug("[VAD Stream] 闭合段 seq={}, {}ms-{}ms, 时长={}ms, PCM={}bytes({}samples), 压缩后={}bytes", seq,
               s.start_ms, s.end_ms, s.end_ms - s.start_ms, samples.size() * 2, samples.size(),
               base64_len_as_bytes(s.audio_base64));
  } else {
    kLog.debug("[VAD Stream] Flush 输出段 seq={}, {}ms-{}ms, 时长={}ms, 原因={}, PCM={}bytes, 压缩后={}bytes", seq,
               s.start_ms, s.end_ms, s.end_ms - s.start_ms, flush_reason, samples.size() * 2,
               base64_len_as_bytes(s.audio_base64));
  }
  return s;
}

lib::Result<PushOutcome> StreamSession::push(std::span<const int16_t> samples) {
  // Stored before the detector is checked, so even a session without one keeps its audio for the
  // flush.
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  if (!silero_) return lib::fail(std::string("Silero VAD 未加载，无法进行流式切片"));

  const uint64_t min_silence = sat_mul(config_.min_silence_ms, kSamplesPerMs);
  const uint64_t pad = sat_mul(config_.pad_ms, kSamplesPerMs);
  const uint64_t max_segment = sat_mul(config_.max_segment_ms, kSamplesPerMs);
  const uint64_t min_speech = sat_mul(config_.min_speech_ms, kSamplesPerMs);
  const float threshold = silero_->threshold();
  const uint64_t len = buffer_.size();
  // Whatever closes the open run later, by a window from `processed_` on or by a flush without
  // maxEndMs, keeps its samples up to `processed_` + pad: those go to the encoding thread at
  // once, before the windows are examined, and again once they are.
  auto hand_over_certain = [&] {
    if (in_speech_) run_audio_.feed(buffer_, std::min(sat_add(processed_, pad), len));
  };
  hand_over_certain();

  PushOutcome out;
  uint64_t windows = 0, speech_windows = 0;
  float max_prob = 0;
  // Picks up at the first window not yet examined. A remainder shorter than a window waits until a
  // later push completes it.
  uint64_t i = processed_;
  for (; i + kWindow <= len; i += kWindow) {
    ++windows;
    bool speech = false;
    auto p = silero_->process_chunk(std::span<const int16_t>(buffer_.data() + i, kWindow));
    // A window that fails counts as silence and the push goes on, so an open run may close on it.
    if (!p.ok()) {
      kLog.warn("[VAD] Silero 推理失败: {}", p.error());
    } else {
      if (!std::isnan(*p)) max_prob = std::max(max_prob, *p);
      speech = *p > threshold;  // equal, or NaN, is not speech
    }
    if (speech) {
      ++speech_windows;
      // The run starts `pad` before the window that opened it. With a pad of 3200 samples, speech
      // at 16000 starts the run at 12800, or at 14400 if the last segment ended there.
      if (!in_speech_) {
        in_speech_ = true;
        // Never before the end of the last segment sent: the same audio would reach the
        // server twice.
        speech_start_ = std::max(i > pad ? i - pad : 0, last_closed_end_);
        // With an encoder function supplied, nothing is encoded ahead: `emit` passes it the whole
        // segment at close.
        if (config_.enable_opus && encode_at_close_ == nullptr) run_audio_.start(speech_start_);
      }
      // Silence has to be unbroken to close a run, so one speech window starts the count again.
      silence_run_ = 0;
      continue;
    }
    if (!in_speech_) continue;
    silence_run_ += kWindow;
    // The start can lie beyond this window when it was moved up to the end of the last segment,
    // hence the guard against unsigned wrap.
    const uint64_t run_length = i > speech_start_ ? i - speech_start_ : 0;
    // Either limit closes the run, but both are tested on non-speech windows, so unbroken speech
    // runs past max_segment_ms until its first pause.
    if (silence_run_ < min_silence && run_length < max_segment) continue;
    // The end is the closing window's start plus the pad, cut to what has arrived: a window at
    // 48000 with a pad of 3200 gives 51200, or 50000 if the buffer ends there.
    const uint64_t end = std::min(sat_add(i, pad), len);
    // The first comparison protects the subtraction in the second. A run that fails the test uses
    // up no sequence number and leaves `last_closed_end_` in place, so its audio can still go out
    // with a later segment.
    if (end > speech_start_ && end - speech_start_ >= min_speech) {
      out.closed_segments.push_back(emit(speech_start_, end, next_seq_, nullptr));
      ++next_seq_;
      last_closed_end_ = end;
    }
    run_audio_.drop();  // a run too short is not sent
    in_speech_ = false;
    silence_run_ = 0;
  }
  processed_ = i;
  hand_over_certain();
  if (windows > 0) {
    kLog.debug("[VAD Stream] 本次推送: {}帧, 语音={}帧, 静音={}帧, max_prob={:.3f}", windows, speech_windows,
               windows - speech_windows, max_prob);
  }
  // Length of everything pushed so far, not of the audio still to be sent.
  out.buffer_duration_ms = len / kSamplesPerMs;
  out.has_pending_speech = in_speech_;
  return out;
}

// Picks the final segment from the state the pushes left; leftover samples are not run through the
// detector. The run flags are not reset, so a session is flushed once, after it has left the
// table.
FlushOutcome StreamSession::flush(std::optional<uint64_t> max_end_ms) {
  const uint64_t len = buffer_.size();
  const uint64_t min_speech = sat_mul(config_.min_speech_ms, kSamplesPerMs);
  uint64_t effective_end = len;
  // A maxEndMs beyond the buffer has no effect; an earlier one cuts the segment there.
  if (max_end_ms) effective_end = std::min(len, sat_mul(*max_end_ms, kSamplesPerMs));
  const uint64_t not_output = effective_end > last_closed_end_ ? effective_end - last_closed_end_ : 0;
  kLog.debug(
      "[VAD Stream] Flush 状态: in_speech={}, buffer={}ms, processed={}, unprocessed={}ms, last_closed_end={}, "
      "not_output={}ms, next_seq={}, max_end_ms={}, effective_end={}",
      in_speech_, len / kSamplesPerMs, processed_, (len - processed_) / kSamplesPerMs, last_closed_end_,
      not_output / kSamplesPerMs, next_seq_, max_end_ms ? std::to_string(*max_end_ms) : std::string("none"),
      effective_end);

  uint64_t start = 0, end = 0;
  const char* reason = "none";
  // An open run is sent up to the end, samples not yet examined included. Otherwise the audio
  // after the last segment goes out if it is long enough: with 51200 closed, 64000 buffered and a
  // minimum of 8000, the 12800 left are sent as 3200 ms to 4000 ms.
  if (in_speech_) {
    start = speech_start_;
    end = effective_end;
    reason = "in_speech";
  } else if (not_output >= min_speech) {
    start = last_closed_end_;
    end = effective_end;
    reason = "tail_after_closed";
  }
  kLog.debug("[VAD Stream] Flush 范围计算: last_closed_end={}, buffer_end={}, not_output={}, start={}, end={}, reason={}",
             last_closed_end_, effective_end, not_output, start, end, reason);

  FlushOutcome out;
  // A maxEndMs before the run's start leaves nothing to send.
  if (end > start && end - start >= min_speech) {
    out.segment = emit(start, end, next_seq_, reason);
    // Counts this last segment alone, not those that pushes already returned.
    out.total_speech_duration_ms = out.segment->end_ms - out.segment->start_ms;
  } else {
    kLog.debug("[VAD Stream] Flush 无需输出: start={}, end={}, min_required={}, reason={}", start, end, min_speech,
               reason);
  }
  // Ends a run that was too short to send; after `emit` has finished one there is nothing left to
  // drop.
  run_audio_.drop();
  return out;
}

// ------------------------------------------------------------------ the table

std::string lock_failure_text() { return "锁失败: 会话表在一次中途失败的操作后不再可用"; }

std::chrono::steady_clock::time_point StreamSessionTable::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// The caller must hold the table's lock. A session idle for exactly the limit stays. The message
// spells out the limit, so it has to change together with kIdleLimit.
void StreamSessionTable::drop_idle(std::chrono::steady_clock::time_point t) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (t - it->second.last_used > kIdleLimit) {
      kLog.warn("[VAD Stream] 会话闲置超过 10 分钟，已丢弃: {}", it->first);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

lib::Status<std::string> StreamSessionTable::insert(const std::string& id, StreamSession session) {
  Guard guard(*this);
  if (guard.broken()) return lib::fail(lock_failure_text());
  auto t = now();
  drop_idle(t);
  // Makes room before adding, so the table does not grow past kMaxSessions. Idle sessions went
  // first, which may already have freed a place.
  while (sessions_.size() >= kMaxSessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.last_used < b.second.last_used;
    });
    kLog.warn("[VAD Stream] 会话数已达上限 {}，丢弃最久未使用的会话: {}", kMaxSessions, oldest->first);
    sessions_.erase(oldest);
  }
  sessions_.insert_or_assign(id, Entry{std::move(session), t});
  return lib::Unit{};
}

// An empty optional means there is no such session, an error that the table is unusable. Idle
// sessions are dropped first, so one past the limit is reported as missing even if its own id is
// asked for.
lib::Result<std::optional<StreamSession>> StreamSessionTable::remove(const std::string& id) {
  Guard guard(*this);
  if (guard.broken()) return lib::fail(lock_failure_text());
  drop_idle(now());
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::optional<StreamSession>();
  // Moved out before the erase destroys the entry; from here on the caller owns the session.
  std::optional<StreamSession> s(std::move(it->second.session));
  sessions_.erase(it);
  return s;
}

// Counts the entries as they stand, including idle ones that the next insert or remove would drop.
std::size_t StreamSessionTable::size() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

// Takes the table's lock because `insert` and `remove` read the clock under it. An empty function
// brings back the steady clock.
void StreamSessionTable::set_clock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

// One table for the process, created on first use.
StreamSessionTable& vad_stream_sessions() {
  static StreamSessionTable table;
  return table;
}

}  // namespace commands::vad
