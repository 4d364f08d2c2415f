#include "vad_silero/silero_vad.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "lib/logging.h"
#include "lib/text.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "vad_silero/onnxruntime_api.h"

namespace vad_silero {
namespace fs = std::filesystem;

namespace {

const logging::Logger kLog{"vad_silero"};
constexpr std::size_t kStateElements = 2 * 1 * 128;
// Outputs are read by name; inputs are bound by position to the model's declared names.
constexpr const char* kOutputProbability = "output";
constexpr const char* kOutputState = "stateN";

// ---- RAII over the library's handles

struct ValueDeleter {
  const ort::Api* api;
  void operator()(ort::Value* v) const {
    if (v) api->ReleaseValue(v);
  }
};
using ValuePtr = std::unique_ptr<ort::Value, ValueDeleter>;

struct ShapeInfoDeleter {
  const ort::Api* api;
  void operator()(ort::TensorTypeAndShapeInfo* v) const {
    if (v) api->ReleaseTensorTypeAndShapeInfo(v);
  }
};

// The Silero model in one onnxruntime session.
class OrtSileroModel final : public SileroModel {
 public:
  static lib::Result<std::unique_ptr<OrtSileroModel>> create(std::string_view bytes) {
    auto rt = ort::runtime();
    if (!rt.ok()) return lib::fail(rt.error());
    std::unique_ptr<OrtSileroModel> m(new OrtSileroModel(std::move(*rt)));
    const ort::Api& api = m->api_;

    ort::SessionOptions* options = nullptr;
    if (auto e = api.take_error(api.CreateSessionOptions(&options)); !e.empty()) return lib::fail(e);
    // One window is far too small to share out: the library's default pool starts a spinning
    // worker per core for no gain, so the run stays on the caller's thread.
    if (auto e = api.take_error(api.SetIntraOpNumThreads(options, 1)); !e.empty()) {
      api.ReleaseSessionOptions(options);
      return lib::fail(e);
    }
    std::string e = api.take_error(
        api.CreateSessionFromArray(m->runtime_->env(), bytes.data(), bytes.size(), options, &m->session_));
    api.ReleaseSessionOptions(options);
    if (!e.empty()) return lib::fail(e);

    if (e = api.take_error(api.CreateCpuMemoryInfo(ort::kArenaAllocator, ort::kMemTypeDefault, &m->memory_));
        !e.empty())
      return lib::fail(e);
    if (e = api.take_error(api.GetAllocatorWithDefaultOptions(&m->allocator_)); !e.empty()) return lib::fail(e);
    std::size_t count = 0;
    if (e = api.take_error(api.SessionGetInputCount(m->session_, &count)); !e.empty()) return lib::fail(e);
    for (std::size_t i = 0; i < count && i < 3; ++i) {
      char* name = nullptr;
      if (e = api.take_error(api.SessionGetInputName(m->session_, i, m->allocator_, &name)); !e.empty())
        return lib::fail(e);
      m->input_names_.emplace_back(name);
      api.take_error(api.AllocatorFree(m->allocator_, name));
    }
    return m;
  }

  ~OrtSileroModel() override {
    if (session_) api_.ReleaseSession(session_);
    if (memory_) api_.ReleaseMemoryInfo(memory_);
  }

  lib::Result<ModelOutput> run(std::span<const float> input, std::span<const float> state,
                               std::span<const int64_t> state_shape) override {
    if (input_names_.size() < 3)
      return lib::fail(fmt::format("模型应有 3 个输入，实际为 {} 个", input_names_.size()));
    // The tensors wrap these buffers without copying, so they live until the run is over.
    std::vector<float> audio(input.begin(), input.end());
    std::vector<float> st(state.begin(), state.end());
    int64_t rate = kModelSampleRate;
    const int64_t audio_shape[2] = {1, static_cast<int64_t>(audio.size())};
    const int64_t rate_shape[1] = {1};

    ValueDeleter del{&api_};
    ort::Value* raw = nullptr;
    std::string e = api_.take_error(api_.CreateTensorWithDataAsOrtValue(
        memory_, audio.data(), audio.size() * sizeof(float), audio_shape, 2, ort::kElementFloat, &raw));
    ValuePtr audio_value(raw, del);
    if (!e.empty()) return lib::fail(e);
    raw = nullptr;
    e = api_.take_error(api_.CreateTensorWithDataAsOrtValue(memory_, st.data(), st.size() * sizeof(float),
                                                            state_shape.data(), state_shape.size(),
                                                            ort::kElementFloat, &raw));
    ValuePtr state_value(raw, del);
    if (!e.empty()) return lib::fail(e);
    raw = nullptr;
    e = api_.take_error(api_.CreateTensorWithDataAsOrtValue(memory_, &rate, sizeof rate, rate_shape, 1,
                                                            ort::kElementInt64, &raw));
    ValuePtr rate_value(raw, del);
    if (!e.empty()) return lib::fail(e);

    const char* in_names[3] = {input_names_[0].c_str(), input_names_[1].c_str(), input_names_[2].c_str()};
    const ort::Value* inputs[3] = {audio_value.get(), state_value.get(), rate_value.get()};
    const char* out_names[2] = {kOutputProbability, kOutputState};
    ort::Value* outputs[2] = {nullptr, nullptr};
    e = api_.take_error(api_.Run(session_, nullptr, in_names, inputs, 3, out_names, 2, outputs));
    ValuePtr prob_out(outputs[0], del);
    ValuePtr state_out(outputs[1], del);
    if (!e.empty()) return lib::fail(e);

    ModelOutput out;
    auto st_read = read_float(state_out.get(), kOutputState, &out.state_shape);
    if (!st_read.ok()) return lib::fail(st_read.error());
    out.state = std::move(*st_read);
    auto p = read_float(prob_out.get(), kOutputProbability, nullptr);
    if (!p.ok()) return lib::fail(p.error());
    if (p->empty()) return lib::fail(std::string("模型输出 \"output\" 为空"));
    out.probability = (*p)[0];
    return out;
  }

 private:
  explicit OrtSileroModel(std::shared_ptr<const ort::Runtime> runtime)
      : runtime_(std::move(runtime)), api_(runtime_->api()) {}

  // A float32 output's elements (and its shape when asked for).
  lib::Result<std::vector<float>> read_float(ort::Value* v, const char* name, std::vector<int64_t>* shape) {
    if (v == nullptr) return lib::fail(fmt::format("模型没有输出 \"{}\"", name));
    ort::TensorTypeAndShapeInfo* raw = nullptr;
    std::string e = api_.take_error(api_.GetTensorTypeAndShape(v, &raw));
    std::unique_ptr<ort::TensorTypeAndShapeInfo, ShapeInfoDeleter> info(raw, ShapeInfoDeleter{&api_});
    if (!e.empty()) return lib::fail(e);
    int type = 0;
    if (e = api_.take_error(api_.GetTensorElementType(info.get(), &type)); !e.empty()) return lib::fail(e);
    if (type != ort::kElementFloat) return lib::fail(fmt::format("模型输出 \"{}\" 不是 float32 张量", name));
    std::size_t count = 0;
    if (e = api_.take_error(api_.GetTensorShapeElementCount(info.get(), &count)); !e.empty()) return lib::fail(e);
    if (shape) {
      std::size_t rank = 0;
      if (e = api_.take_error(api_.GetDimensionsCount(info.get(), &rank)); !e.empty()) return lib::fail(e);
      shape->assign(rank, 0);
      if (e = api_.take_error(api_.GetDimensions(info.get(), shape->data(), rank)); !e.empty()) return lib::fail(e);
    }
    void* data = nullptr;
    if (e = api_.take_error(api_.GetTensorMutableData(v, &data)); !e.empty()) return lib::fail(e);
    const float* f = static_cast<const float*>(data);
    return std::vector<float>(f, f + count);
  }

  // Kept until the session is released: the last model of a runtime unloads the library.
  std::shared_ptr<const ort::Runtime> runtime_;
  const ort::Api& api_;
  ort::Session* session_ = nullptr;
  ort::MemoryInfo* memory_ = nullptr;
  ort::Allocator* allocator_ = nullptr;  // the library's default one; never released
  std::vector<std::string> input_names_;
};

bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

std::string read_failure(int err) { return "读取模型文件失败: " + std::string(std::strerror(err)); }

// The model loaded last, for every runner of the process. The lock is held while a model loads,
// so a warm-up under way and the first real use load it once between them.
struct SharedModel {
  std::mutex mutex;
  std::condition_variable settings_changed;
  fs::path path;
  platform::FileStamp stamp{};
  std::shared_ptr<SileroModel> model;
  std::chrono::milliseconds release_after{0};  // zero: kept for the process
  bool watching = false;
};

SharedModel& shared_model() {
  // Never destroyed: a watcher may still be waiting on it while the process ends.
  static SharedModel* shared = new SharedModel;
  return *shared;
}

// Runs while a model is loaded and its release is asked for: drops the model once no runner has
// held it for the set time, then returns the freed memory to the system.
void watch_shared_model() {
  using Clock = std::chrono::steady_clock;
  SharedModel& s = shared_model();
  std::unique_lock lock(s.mutex);
  auto unused_since = Clock::now();
  while (s.model && s.release_after.count() > 0) {
    // Runners only get the model under the lock, so with no other owner here none can appear
    // before it is dropped.
    if (s.model.use_count() > 1) {
      unused_since = Clock::now();
    } else if (Clock::now() - unused_since >= s.release_after) {
      s.model.reset();
      lock.unlock();
      platform::return_free_heap();
      kLog.info("[VAD] Silero 模型闲置 {} 秒，已释放", s.release_after.count() / 1000);
      lock.lock();
      unused_since = Clock::now();  // a use meanwhile loaded it again: watched from here on
      continue;
    }
    s.settings_changed.wait_for(lock, std::max(s.release_after / 6, std::chrono::milliseconds(10)));
  }
  s.watching = false;
}

// With the lock held, after a model was loaded.
void watch_if_asked(SharedModel& s) {
  if (s.watching || s.release_after.count() <= 0) return;
  s.watching = true;
  std::thread(watch_shared_model).detach();
}

}  // namespace

SileroVad::SileroVad(std::shared_ptr<SileroModel> model, float threshold)
    : model_(std::move(model)),
      state_(kStateElements, 0.0f),
      state_shape_{2, 1, 128},
      context_(kContextSamples, 0.0f),
      threshold_(threshold) {}

lib::Result<float> SileroVad::process_chunk(std::span<const int16_t> samples) {
  std::vector<float> scaled(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) scaled[i] = scale_sample(samples[i]);
  std::vector<float> input;
  input.reserve(kContextSamples + scaled.size());
  input.insert(input.end(), context_.begin(), context_.end());
  input.insert(input.end(), scaled.begin(), scaled.end());

  auto out = model_->run(input, state_, state_shape_);
  if (!out.ok()) return lib::fail(out.error());
  state_ = std::move(out->state);
  state_shape_ = std::move(out->state_shape);
  if (scaled.size() >= kContextSamples) context_.assign(scaled.end() - kContextSamples, scaled.end());
  return out->probability;
}

std::optional<fs::path> find_silero_model_path() {
  if (const char* env = std::getenv(kModelPathVariable); env != nullptr && lib::is_valid_utf8(env)) {
    return fs::path(env);
  }
  const fs::path relative = fs::path("models") / kModelFileName;
  if (auto folder = platform::executable_folder()) {
    auto p = *folder / "resources" / relative;
    if (exists_quietly(p)) return p;
  }
  // Relative to the working folder: an installed layout, then the development tree (the model
  // lives in resources/models at the top of the source tree) from build/ and from the top.
  for (const fs::path& p : {relative, fs::path("..") / "resources" / relative, fs::path("resources") / relative}) {
    if (exists_quietly(p)) return p;
  }
  return std::nullopt;
}

lib::Result<std::shared_ptr<SileroModel>> load_silero_model(const fs::path& model_path) {
  auto bytes = platform::read_whole_file(model_path);
  if (!bytes.ok()) return lib::fail(read_failure(bytes.error().value()));
  auto model = OrtSileroModel::create(*bytes);
  if (!model.ok()) return lib::fail(model.error());
  return std::shared_ptr<SileroModel>(std::move(*model));
}

lib::Result<std::shared_ptr<SileroModel>> shared_silero_model(const fs::path& model_path) {
  auto stamp = platform::file_stamp(model_path);
  if (!stamp.ok()) return lib::fail(read_failure(stamp.error().value()));
  SharedModel& shared = shared_model();
  std::lock_guard lock(shared.mutex);
  if (shared.model && shared.path == model_path && shared.stamp == *stamp) return shared.model;
  auto model = load_silero_model(model_path);
  if (!model.ok()) return lib::fail(model.error());
  shared.path = model_path;
  shared.stamp = *stamp;
  shared.model = *model;
  watch_if_asked(shared);
  return shared.model;
}

void release_silero_model_when_unused(std::chrono::milliseconds after) {
  SharedModel& shared = shared_model();
  std::lock_guard lock(shared.mutex);
  shared.release_after = after;
  shared.settings_changed.notify_all();
  if (shared.model) watch_if_asked(shared);
}

bool silero_model_loaded() {
  SharedModel& shared = shared_model();
  std::lock_guard lock(shared.mutex);
  return shared.model != nullptr;
}

lib::Result<std::unique_ptr<SileroVad>> silero_vad_new(const fs::path& model_path, float threshold) {
  auto model = shared_silero_model(model_path);
  if (!model.ok()) return lib::fail(model.error());
  return std::make_unique<SileroVad>(std::move(*model), threshold);
}

void preload_silero_model() {
  auto path = find_silero_model_path();
  if (!path) return;
  const auto started = std::chrono::steady_clock::now();
  auto model = shared_silero_model(*path);
  if (!model.ok()) {
    kLog.debug("[VAD] Silero 模型预加载失败: {}", model.error());
    return;
  }
  kLog.info("[VAD] Silero 模型已预加载: {}, 耗时 {}ms", path->string(),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace vad_silero
