// Other applications' playback sessions through PulseAudio's client library (PipeWire's pulse
// server speaks the same protocol): a session is a sink-input, its device the sink it plays to.
// One connection per suppression or restore; each call below blocks until the server answered.
// The library is loaded at the first connection rather than with the program: it brings its
// codec and sound-file libraries with it (a dozen, about 5 ms of every start and 0.5 MiB), and
// only a recording that silences other programs needs it.
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/thread-mainloop.h>
#include <pulse/volume.h>

#include <algorithm>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/logging.h"
#include "lib/product.h"
#include "platform/audio_sessions.h"
#include "platform/library.h"

namespace platform {
namespace {

const logging::Logger kLog{"system::audio"};

using lib::ChainedError;

// The library's functions, each with the type of its own header's declaration.
struct PulseLibrary {
  decltype(&pa_context_connect) context_connect;
  decltype(&pa_context_disconnect) context_disconnect;
  decltype(&pa_context_errno) context_errno;
  decltype(&pa_context_get_sink_info_list) context_get_sink_info_list;
  decltype(&pa_context_get_sink_input_info_list) context_get_sink_input_info_list;
  decltype(&pa_context_get_state) context_get_state;
  decltype(&pa_context_new) context_new;
  decltype(&pa_context_set_sink_input_volume) context_set_sink_input_volume;
  decltype(&pa_context_set_state_callback) context_set_state_callback;
  decltype(&pa_context_unref) context_unref;
  decltype(&pa_cvolume_max) cvolume_max;
  decltype(&pa_cvolume_set) cvolume_set;
  decltype(&pa_operation_get_state) operation_get_state;
  decltype(&pa_operation_unref) operation_unref;
  decltype(&pa_proplist_gets) proplist_gets;
  decltype(&pa_strerror) strerror;
  decltype(&pa_threaded_mainloop_free) threaded_mainloop_free;
  decltype(&pa_threaded_mainloop_get_api) threaded_mainloop_get_api;
  decltype(&pa_threaded_mainloop_lock) threaded_mainloop_lock;
  decltype(&pa_threaded_mainloop_new) threaded_mainloop_new;
  decltype(&pa_threaded_mainloop_signal) threaded_mainloop_signal;
  decltype(&pa_threaded_mainloop_start) threaded_mainloop_start;
  decltype(&pa_threaded_mainloop_stop) threaded_mainloop_stop;
  decltype(&pa_threaded_mainloop_unlock) threaded_mainloop_unlock;
  decltype(&pa_threaded_mainloop_wait) threaded_mainloop_wait;
};

// The name the runtime package installs (the development package's link name is not always there).
constexpr const char* kLibraryName = "libpulse.so.0";

// Resolves the functions by name into the table. Names that cannot be found gather in missing, so
// one error lists them together and a partly filled table never leaves this function. A new
// function needs its field above and a find line here under the matching pa_ name, otherwise its
// pointer stays null and the first call through it crashes.
lib::Result<PulseLibrary, std::string> load_library() {
  auto opened = SharedLibrary::open(kLibraryName);
  if (!opened) return lib::fail(opened.error());
  const SharedLibrary& so = opened.value();
  PulseLibrary api{};
  std::string missing;
  so.find(api.context_connect, "pa_context_connect", missing);
  so.find(api.context_disconnect, "pa_context_disconnect", missing);
  so.find(api.context_errno, "pa_context_errno", missing);
  so.find(api.context_get_sink_info_list, "pa_context_get_sink_info_list", missing);
  so.find(api.context_get_sink_input_info_list, "pa_context_get_sink_input_info_list", missing);
  so.find(api.context_get_state, "pa_context_get_state", missing);
  so.find(api.context_new, "pa_context_new", missing);
  so.find(api.context_set_sink_input_volume, "pa_context_set_sink_input_volume", missing);
  so.find(api.context_set_state_callback, "pa_context_set_state_callback", missing);
  so.find(api.context_unref, "pa_context_unref", missing);
  so.find(api.cvolume_max, "pa_cvolume_max", missing);
  so.find(api.cvolume_set, "pa_cvolume_set", missing);
  so.find(api.operation_get_state, "pa_operation_get_state", missing);
  so.find(api.operation_unref, "pa_operation_unref", missing);
  so.find(api.proplist_gets, "pa_proplist_gets", missing);
  so.find(api.strerror, "pa_strerror", missing);
  so.find(api.threaded_mainloop_free, "pa_threaded_mainloop_free", missing);
  so.find(api.threaded_mainloop_get_api, "pa_threaded_mainloop_get_api", missing);
  so.find(api.threaded_mainloop_lock, "pa_threaded_mainloop_lock", missing);
  so.find(api.threaded_mainloop_new, "pa_threaded_mainloop_new", missing);
  so.find(api.threaded_mainloop_signal, "pa_threaded_mainloop_signal", missing);
  so.find(api.threaded_mainloop_start, "pa_threaded_mainloop_start", missing);
  so.find(api.threaded_mainloop_stop, "pa_threaded_mainloop_stop", missing);
  so.find(api.threaded_mainloop_unlock, "pa_threaded_mainloop_unlock", missing);
  so.find(api.threaded_mainloop_wait, "pa_threaded_mainloop_wait", missing);
  if (!missing.empty()) return lib::fail(std::string(kLibraryName) + " 缺少函数: " + missing);
  return api;
}

// Loaded once for the whole process (thread-safe); a failure is kept and not retried.
const lib::Result<PulseLibrary, std::string>& library() {
  static std::once_flag once;
  static lib::Result<PulseLibrary, std::string> loaded = lib::fail(std::string());
  std::call_once(once, [] { loaded = load_library(); });
  return loaded;
}

// Only called once `library()` has loaded.
const PulseLibrary& pulse() { return library().value(); }

// Returns a copy because the text belongs to the property list, which lives no longer than the
// callback it came with. A null list and a missing key both give an empty string.
std::string property(const pa_proplist* props, const char* key) {
  const char* v = props != nullptr ? pulse().proplist_gets(props, key) : nullptr;
  return v != nullptr ? std::string(v) : std::string();
}

// Zero stands for "no usable process id". The whole text must be a decimal number: "1234" gives
// 1234, while "12ab" stops at the 'a' and gives 0, as do an empty property and a number too large
// for 32 bits.
uint32_t pid_property(const pa_proplist* props) {
  std::string text = property(props, PA_PROP_APPLICATION_PROCESS_ID);
  if (text.empty()) return 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || v > UINT32_MAX) return 0;
  return static_cast<uint32_t>(v);
}

// An output device as the server lists it. The index ties sink-inputs to it, and the name becomes
// the device_id of the entries handed to visitors.
struct Sink {
  uint32_t index = 0;
  std::string name;
};

// One playback stream, copied out of the server's answer so that it outlives the callback. The
// device name is filled in only during the walk, once the stream is matched to its sink.
struct SinkInput {
  AudioSessionEntry entry;  // without device_id
  uint32_t sink = 0;
  // Kept because a new volume has to be sent with a channel count.
  uint8_t channels = 0;
  // The loudest channel as a factor, where 1.0 is PulseAudio's normal volume; an amplified stream
  // is above 1.0.
  float volume = 0.0f;
  bool volume_settable = false;
};

// Makes blocking calls out of an asynchronous library. The caller's thread starts an operation in
// run() and sleeps on the mainloop; callbacks on the library's thread copy results into the
// members below and signal it. for_each_session must come first, since volume and set_volume know
// only the sessions its last listing put in listed_. The members carry one operation at a time, so
// one object must not be used by two threads at once.
class PulseSessionSource final : public AudioSessionSource {
 public:
  static lib::Result<std::unique_ptr<AudioSessionSource>, ChainedError> connect() {
    if (const auto& loaded = library(); !loaded) return lib::fail(ChainedError("连接音频服务失败: " + loaded.error()));
    // From here on, each early return destroys this object, and the destructor releases just what
    // had been set up by then.
    std::unique_ptr<PulseSessionSource> s(new PulseSessionSource());
    s->loop_ = pulse().threaded_mainloop_new();
    if (s->loop_ == nullptr) return lib::fail(ChainedError("连接音频服务失败: 无法创建事件循环"));
    s->context_ = pulse().context_new(pulse().threaded_mainloop_get_api(s->loop_), lib::kProductName);
    if (s->context_ == nullptr) return lib::fail(ChainedError("连接音频服务失败: 无法创建连接"));
    // Installed before the loop starts and left in place after connecting: a state change is what
    // wakes the wait below, and later also wakes run() if the connection breaks.
    pulse().context_set_state_callback(s->context_, &PulseSessionSource::wake, s->loop_);
    if (pulse().threaded_mainloop_start(s->loop_) < 0) return lib::fail(ChainedError("连接音频服务失败: 无法启动事件循环"));
    // Tells the destructor that a second thread exists, so it has to lock around the context and
    // stop the loop.
    s->started_ = true;

    // The loop's thread is running now, so the context may be touched only under this lock.
    // Holding it from the state check until the wait also means that no state change can slip in
    // between unnoticed.
    pulse().threaded_mainloop_lock(s->loop_);
    // Never start a sound server of our own: without one there is nothing to silence.
    int rc = pulse().context_connect(s->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    // Connecting goes through several intermediate states, so each wake-up only means "look
    // again". Ready ends the loop with rc still non-negative; a failed or terminated context sets
    // rc to -1. The wait releases the lock while it sleeps, which lets the library's thread make
    // progress.
    while (rc >= 0) {
      pa_context_state_t state = pulse().context_get_state(s->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        rc = -1;
        break;
      }
      pulse().threaded_mainloop_wait(s->loop_);
    }
    // Saved while the lock is held, so error_text() can be used after unlocking.
    s->error_ = pulse().context_errno(s->context_);
    pulse().threaded_mainloop_unlock(s->loop_);
    if (rc < 0) return lib::fail(ChainedError("连接音频服务失败: " + s->error_text()));
    return std::unique_ptr<AudioSessionSource>(std::move(s));
  }

  // Handles each stage at which connect() can give up: no loop, a loop without a context, or a
  // context whose loop never started.
  ~PulseSessionSource() override {
    if (loop_ == nullptr) return;
    if (context_ != nullptr) {
      if (started_) pulse().threaded_mainloop_lock(loop_);
      // Disconnecting changes the state too; with the callback removed first, it no longer calls
      // back into this half-destroyed setup.
      pulse().context_set_state_callback(context_, nullptr, nullptr);
      pulse().context_disconnect(context_);
      pulse().context_unref(context_);
      if (started_) pulse().threaded_mainloop_unlock(loop_);
    }
    // Must run without the lock: stop waits for the loop's thread to end, and that thread needs
    // the lock to get there.
    if (started_) pulse().threaded_mainloop_stop(loop_);
    pulse().threaded_mainloop_free(loop_);
  }

  lib::Status<ChainedError> for_each_session(const AudioSessionVisitor& visitor) override {
    // The callbacks append, so what a failed earlier listing left behind has to go first.
    sinks_.clear();
    if (!run([&] { return pulse().context_get_sink_info_list(context_, &PulseSessionSource::on_sink, this); }))
      return lib::fail(ChainedError("枚举音频输出设备失败: " + error_text()));
    // Needs no lock: the operation is over, so its callback appends nothing more.
    std::vector<Sink> sinks = std::move(sinks_);
    if (sinks.empty()) {
      kLog.debug("未发现任何活动的音频输出设备");
      return lib::Unit{};
    }
    inputs_.clear();
    if (!run([&] { return pulse().context_get_sink_input_info_list(context_, &PulseSessionSource::on_input, this); }))
      return lib::fail(ChainedError("读取音频会话失败: " + error_text()));
    std::vector<SinkInput> inputs = std::move(inputs_);

    // Sorting by index gives visitors a fixed order, whatever order the server answered in.
    std::sort(sinks.begin(), sinks.end(), [](const Sink& a, const Sink& b) { return a.index < b.index; });
    std::sort(inputs.begin(), inputs.end(),
              [](const SinkInput& a, const SinkInput& b) { return a.entry.handle < b.entry.handle; });
    // Filled before the first visitor call, because a visitor may ask for the volume of its entry
    // or set it. run() has released the lock by then, so such calls can start operations of their
    // own.
    listed_.clear();
    for (const auto& in : inputs) listed_[in.entry.handle] = in;

    for (const auto& sink : sinks) {
      if (sink.name.empty()) {
        kLog.debug("读取设备 ID 失败: {}", "设备 ID 为空");
        continue;
      }
      auto count = std::count_if(inputs.begin(), inputs.end(), [&](const SinkInput& i) { return i.sink == sink.index; });
      kLog.debug("设备会话数 device_id={} count={}", sink.name, count);
      for (const auto& in : inputs) {
        if (in.sink != sink.index) continue;
        // A stream whose volume the server does not let clients set (pass-through) is neither
        // ours to silence nor anything we could put back.
        if (!in.volume_settable) {
          kLog.debug("会话音量不可调，跳过 device_id={} instance_id={}", sink.name, in.entry.instance_id);
          continue;
        }
        // A copy takes the device name; the entries in inputs and listed_ stay without it.
        AudioSessionEntry entry = in.entry;
        entry.device_id = sink.name;
        // A visitor's failure ends the walk and is passed on unchanged.
        if (auto r = visitor(entry); !r) return r;
      }
    }
    return lib::Unit{};
  }

  // Answers from the last listing without asking the server, so changes made since then, including
  // those by set_volume, do not show until the next walk.
  lib::Result<float, ChainedError> volume(const AudioSessionEntry& entry) override {
    auto it = listed_.find(entry.handle);
    if (it == listed_.end()) return lib::fail(ChainedError("读取会话音量失败: 会话不存在"));
    return it->second.volume;
  }

  // A session missing from the last listing, or one the server no longer knows, is reported as
  // gone rather than as an error, because streams may end at any moment.
  lib::Result<VolumeChange, ChainedError> set_volume(const AudioSessionEntry& entry, float volume) override {
    auto it = listed_.find(entry.handle);
    if (it == listed_.end()) return VolumeChange::session_gone;
    pa_cvolume cv;
    // Converts the factor to the library's integer scale: 0.5 becomes 0.5 * 65536 = 32768.
    // Negative factors become silence, and the upper bound keeps the result within PA_VOLUME_MAX.
    double raw = std::clamp(static_cast<double>(volume), 0.0, static_cast<double>(PA_VOLUME_MAX) / PA_VOLUME_NORM) *
                 PA_VOLUME_NORM;
    // Each channel gets the same value. The lower bound of 1 is there because a volume with no
    // channels is invalid to the library.
    pulse().cvolume_set(&cv, std::max<uint8_t>(it->second.channels, 1), static_cast<pa_volume_t>(std::lround(raw)));
    auto index = static_cast<uint32_t>(entry.handle);
    // Cleared first, so an answer that never arrives cannot be taken for the success of an earlier
    // call.
    success_ = false;
    bool ran = run([&] {
      return pulse().context_set_sink_input_volume(context_, index, &cv, &PulseSessionSource::on_success, this);
    });
    if (ran && success_) return VolumeChange::applied;
    if (error_ == PA_ERR_NOENTITY) return VolumeChange::session_gone;
    return lib::fail(ChainedError("设置会话音量失败: " + error_text()));
  }

 private:
  PulseSessionSource() = default;

  // The library's text for the last failure (read under the library's lock).
  std::string error_text() const { return pulse().strerror(error_); }

  // Starts one operation and waits for it; false when it could not run to its end.
  template <class Start>
  bool run(Start start) {
    // Held from the start of the operation to the reading of its result, except while waiting, so
    // a callback cannot run between the state check and the wait.
    pulse().threaded_mainloop_lock(loop_);
    failed_ = false;
    pa_operation* op = start();
    bool done = false;
    // A null operation means the request could not even be sent; done then stays false and error_
    // holds the reason. Otherwise the state is checked after each wake-up, since the list
    // callbacks signal once per item and not only at the end.
    if (op != nullptr) {
      while (pulse().operation_get_state(op) == PA_OPERATION_RUNNING) pulse().threaded_mainloop_wait(loop_);
      // A list that ended in an error can still count as done for the library, hence the extra
      // look at failed_. A lost connection cancels the operation, which is not done either.
      done = pulse().operation_get_state(op) == PA_OPERATION_DONE && !failed_;
      pulse().operation_unref(op);
    }
    error_ = pulse().context_errno(context_);
    pulse().threaded_mainloop_unlock(loop_);
    return done;
  }

  // The 0 means the signaller does not wait for the woken thread to respond.
  static void wake(pa_context*, void* loop) { pulse().threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

  // The callbacks run on the library's thread with its lock held; they only copy and wake the
  // waiting caller.
  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<PulseSessionSource*>(user);
    // The library marks the end of a list with a positive eol and an error with a negative one;
    // info is valid only when eol is 0.
    if (eol < 0) self->failed_ = true;
    if (eol == 0 && info != nullptr) self->sinks_.push_back(Sink{info->index, info->name != nullptr ? info->name : ""});
    pulse().threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_input(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
    auto* self = static_cast<PulseSessionSource*>(user);
    if (eol < 0) self->failed_ = true;
    if (eol == 0 && info != nullptr) {
      SinkInput in;
      // The server's index serves as handle, as key in listed_ and, cut back to 32 bits, as the
      // target in set_volume.
      in.entry.handle = info->index;
      in.entry.pid = pid_property(info->proplist);
      in.entry.display_name = property(info->proplist, PA_PROP_APPLICATION_NAME);
      in.entry.instance_id = std::to_string(info->index);
      in.entry.session_id = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
      in.sink = info->sink;
      in.channels = info->volume.channels;
      in.volume = static_cast<float>(static_cast<double>(pulse().cvolume_max(&info->volume)) / PA_VOLUME_NORM);
      // Both are needed: the stream has a volume at all, and clients may change it.
      in.volume_settable = info->has_volume != 0 && info->volume_writable != 0;
      self->inputs_.push_back(std::move(in));
    }
    pulse().threaded_mainloop_signal(self->loop_, 0);
  }

  static void on_success(pa_context*, int success, void* user) {
    auto* self = static_cast<PulseSessionSource*>(user);
    self->success_ = success != 0;
    pulse().threaded_mainloop_signal(self->loop_, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
  // Set by the list callbacks when an answer ends in an error; run() clears it before each
  // operation.
  bool failed_ = false;
  bool success_ = false;
  // The context's error code after the last connect or run(), which error_text() turns into words.
  int error_ = PA_OK;
  std::vector<Sink> sinks_;
  std::vector<SinkInput> inputs_;
  std::unordered_map<uint64_t, SinkInput> listed_;  // the last walk's sessions by index
};

}  // namespace

lib::Result<std::unique_ptr<AudioSessionSource>, ChainedError> open_audio_session_source() {
  return PulseSessionSource::connect();
}

}  // namespace platform
