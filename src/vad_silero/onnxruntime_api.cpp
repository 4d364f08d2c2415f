/*
 * Loads the onnxruntime library at run time, copies the function pointers the program uses out of
 * its API table, and shares one environment among its holders. runtime() returns the live instance
 * or calls Runtime::load(), which opens the library, checks its entry symbol and API version,
 * reads the table and creates the environment. A process-wide record behind one mutex keeps a weak
 * reference and the text of a failed load. When the last shared pointer goes, its deleter takes
 * the same mutex before the library is unloaded.
 */
#include "vad_silero/onnxruntime_api.h"

#include <mutex>

#include <fmt/format.h>

#include "lib/logging.h"
#include "platform/folders.h"
#include "platform/library.h"

namespace vad_silero::ort {
namespace {

constexpr const char* kLibraryName = "libonnxruntime.so.1";
// The table entries we use all exist since API version 1.
constexpr uint32_t kApiVersion = 1;

using GenericFn = void (*)();
struct ApiBase {
  const void* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

// The cast target comes from the slot's declared type, so a wrong position still compiles and
// shows only when the call goes through a mismatched signature.
template <class F>
void take(F& slot, const GenericFn* table, std::size_t position) {
  slot = reinterpret_cast<F>(table[position]);
}

// Treats the table as a plain array of pointers: kRun is 9, so a.Run receives table[9]. A new
// entry needs its member, its Position and a line here; without that line Api{} leaves the slot
// null.
Api read_table(const void* table_ptr) {
  const auto* t = static_cast<const GenericFn*>(table_ptr);
  Api a{};
  take(a.GetErrorMessage, t, Api::kGetErrorMessage);
  take(a.CreateEnvWithCustomLogger, t, Api::kCreateEnvWithCustomLogger);
  take(a.CreateSessionFromArray, t, Api::kCreateSessionFromArray);
  take(a.Run, t, Api::kRun);
  take(a.CreateSessionOptions, t, Api::kCreateSessionOptions);
  take(a.SetIntraOpNumThreads, t, Api::kSetIntraOpNumThreads);
  take(a.SessionGetInputCount, t, Api::kSessionGetInputCount);
  take(a.SessionGetInputName, t, Api::kSessionGetInputName);
  take(a.CreateTensorWithDataAsOrtValue, t, Api::kCreateTensorWithDataAsOrtValue);
  take(a.GetTensorMutableData, t, Api::kGetTensorMutableData);
  take(a.GetTensorElementType, t, Api::kGetTensorElementType);
  take(a.GetDimensionsCount, t, Api::kGetDimensionsCount);
  take(a.GetDimensions, t, Api::kGetDimensions);
  take(a.GetTensorShapeElementCount, t, Api::kGetTensorShapeElementCount);
  take(a.GetTensorTypeAndShape, t, Api::kGetTensorTypeAndShape);
  take(a.CreateCpuMemoryInfo, t, Api::kCreateCpuMemoryInfo);
  take(a.AllocatorFree, t, Api::kAllocatorFree);
  take(a.GetAllocatorWithDefaultOptions, t, Api::kGetAllocatorWithDefaultOptions);
  take(a.ReleaseEnv, t, Api::kReleaseEnv);
  take(a.ReleaseStatus, t, Api::kReleaseStatus);
  take(a.ReleaseMemoryInfo, t, Api::kReleaseMemoryInfo);
  take(a.ReleaseSession, t, Api::kReleaseSession);
  take(a.ReleaseValue, t, Api::kReleaseValue);
  take(a.ReleaseTensorTypeAndShapeInfo, t, Api::kReleaseTensorTypeAndShapeInfo);
  take(a.ReleaseSessionOptions, t, Api::kReleaseSessionOptions);
  return a;
}

// The library's own messages go to our log under their own target instead of its stderr.
void forward_log(void*, int severity, const char* category, const char* /*logid*/, const char* location,
                 const char* message) {
  // Severities from 3 up, so fatal (4) as well, become err; 2 is warn, 1 is info and 0 falls
  // through to debug.
  logging::Level level = severity >= kLogError     ? logging::Level::err
                         : severity == kLogWarning ? logging::Level::warn
                         : severity == kLogInfo    ? logging::Level::info
                                                   : logging::Level::debug;
  if (!logging::enabled(logging::kInferenceTarget, level)) return;
  // Null strings are replaced by empty ones because fmt throws when given a null C string.
  logging::write(logging::kInferenceTarget, level,
                 fmt::format("[{}] {} ({})", category ? category : "", message ? message : "",
                             location ? location : ""));
}

// Beside the executable first (the build and the installer put it there), then the loader's
// own search (RUNPATH, LD_LIBRARY_PATH, system folders).
lib::Result<platform::SharedLibrary> open_library() {
  if (auto folder = platform::executable_folder()) {
    // A failed open here is dropped without a message; the error reported in the end comes from
    // the search by bare name.
    if (auto beside = platform::SharedLibrary::open(*folder / kLibraryName)) return beside;
  }
  auto searched = platform::SharedLibrary::open(kLibraryName);
  if (!searched) {
    const std::string& e = searched.error();
    return lib::fail(fmt::format("无法加载 onnxruntime 运行库 {}: {}", kLibraryName, e.empty() ? "未知错误" : e));
  }
  return searched;
}

struct Loaded {
  std::mutex mutex;
  // Weak, so this record does not itself keep the library loaded.
  std::weak_ptr<const Runtime> current;
  std::string failure;  // why the library could not be loaded; not tried again
};

Loaded& loaded() {
  static Loaded* l = new Loaded;  // never destroyed: runtimes may be let go during exit
  return *l;
}

}  // namespace

Runtime::Runtime(platform::SharedLibrary library, const Api& api, std::string version)
    : library_(std::move(library)), api_(api), version_(std::move(version)) {}

Runtime::~Runtime() {
  // Must come before the close, since ReleaseEnv is code inside the library. env_ is still null
  // when creating the environment failed.
  if (env_ != nullptr) api_.ReleaseEnv(env_);
  library_.close();
}

lib::Result<std::unique_ptr<Runtime>> Runtime::load() {
  auto library = open_library();
  if (!library) return lib::fail(library.error());
  auto* get_base = reinterpret_cast<const ApiBase* (*)()>(library->symbol("OrtGetApiBase"));
  if (get_base == nullptr) {
    library->close();
    return lib::fail(fmt::format("{} 中没有 OrtGetApiBase", kLibraryName));
  }
  const ApiBase* base = get_base();
  const void* table = base ? base->GetApi(kApiVersion) : nullptr;
  if (table == nullptr) {
    library->close();
    return lib::fail(fmt::format("{} 不提供 API 版本 {}", kLibraryName, kApiVersion));
  }
  // Copied into our own string, so version() does not point into the library's memory.
  std::string version = base->GetVersionString ? base->GetVersionString() : "";
  // From here the runtime owns the library: a failure below unloads it again.
  auto rt = std::make_unique<Runtime>(std::move(*library), read_table(table), std::move(version));
  // On failure rt is destroyed by unique_ptr's default delete, which does not lock. That matters
  // because runtime() already holds the mutex during load().
  std::string env_error = rt->api_.take_error(
      rt->api_.CreateEnvWithCustomLogger(&forward_log, nullptr, kLogWarning, "sorvanel", &rt->env_));
  if (!env_error.empty()) return lib::fail(env_error);
  return rt;
}

// Copies the message before ReleaseStatus, because the text belongs to the status. A null message
// gets a fallback text, since callers read an empty result as success.
std::string Api::take_error(Status* status) const {
  if (status == nullptr) return {};
  const char* m = GetErrorMessage(status);
  std::string text = m ? m : "onnxruntime 未给出错误信息";
  ReleaseStatus(status);
  return text;
}

// The lock is held for the whole load, so threads arriving together get one instance rather than
// loading twice.
lib::Result<std::shared_ptr<const Runtime>> runtime() {
  Loaded& l = loaded();
  std::lock_guard lock(l.mutex);
  if (!l.failure.empty()) return lib::fail(l.failure);
  if (auto held = l.current.lock()) return held;
  auto rt = Runtime::load();
  if (!rt.ok()) {
    // Any error from load() is remembered, including a refused environment, not only a missing
    // library.
    l.failure = rt.error();
    return lib::fail(rt.error());
  }
  // The last holder tears it down under the lock, so a load never overlaps an unload.
  std::shared_ptr<const Runtime> fresh(rt->release(), [](const Runtime* r) {
    std::lock_guard unloading(loaded().mutex);
    delete r;
  });
  l.current = fresh;
  return fresh;
}

// Can answer false slightly before the unload: the weak reference expires as soon as the last
// holder lets go, while the deleter may still be waiting for the mutex.
bool runtime_loaded() {
  Loaded& l = loaded();
  std::lock_guard lock(l.mutex);
  return !l.current.expired();
}

}  // namespace vad_silero::ort
