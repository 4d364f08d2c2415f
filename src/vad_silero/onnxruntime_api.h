#pragma once
// Our own declaration of the few onnxruntime C entry points the Silero runner calls. No
// onnxruntime header ships on Debian, so the library is loaded at run time with dlopen and its
// function table (OrtApi) is read at the fixed positions of the stable C ABI. Every entry used
// here lies in the frozen version-1 block of the table, so GetApi(1) serves every release.
#include <cstddef>
#include <cstdint>
#include <string>

#include <memory>

#include "lib/error.h"
#include "platform/library.h"

namespace vad_silero::ort {

// Opaque handles of the library.
struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct Value;
struct MemoryInfo;
struct Allocator;
struct TensorTypeAndShapeInfo;

// Values of the library's enums that we pass or compare (all int-sized).
inline constexpr int kElementFloat = 1;
inline constexpr int kElementInt64 = 7;
inline constexpr int kLogVerbose = 0;
inline constexpr int kLogInfo = 1;
inline constexpr int kLogWarning = 2;
inline constexpr int kLogError = 3;
inline constexpr int kLogFatal = 4;
inline constexpr int kArenaAllocator = 1;
inline constexpr int kMemTypeDefault = 0;

// The library's log callback: (param, severity, category, logid, code location, message).
using LoggingFunction = void (*)(void*, int, const char*, const char*, const char*, const char*);

// Signatures of the table entries, by their position in the table.
struct Api {
  // Position in the OrtApi table of each entry used.
  enum Position : std::size_t {
    kGetErrorMessage = 2,
    kCreateEnvWithCustomLogger = 4,
    kCreateSessionFromArray = 8,
    kRun = 9,
    kCreateSessionOptions = 10,
    kSetIntraOpNumThreads = 24,
    kSessionGetInputCount = 30,
    kSessionGetInputName = 36,
    kCreateTensorWithDataAsOrtValue = 49,
    kGetTensorMutableData = 51,
    kGetTensorElementType = 60,
    kGetDimensionsCount = 61,
    kGetDimensions = 62,
    kGetTensorShapeElementCount = 64,
    kGetTensorTypeAndShape = 65,
    kCreateCpuMemoryInfo = 69,
    kAllocatorFree = 76,
    kGetAllocatorWithDefaultOptions = 78,
    kReleaseEnv = 92,
    kReleaseStatus = 93,
    kReleaseMemoryInfo = 94,
    kReleaseSession = 95,
    kReleaseValue = 96,
    kReleaseTensorTypeAndShapeInfo = 99,
    kReleaseSessionOptions = 100,
  };

  const char* (*GetErrorMessage)(const Status*);
  Status* (*CreateEnvWithCustomLogger)(LoggingFunction, void* param, int level, const char* logid, Env** out);
  Status* (*CreateSessionFromArray)(const Env*, const void* bytes, std::size_t len, const SessionOptions*,
                                    Session** out);
  Status* (*Run)(Session*, const void* run_options, const char* const* input_names, const Value* const* inputs,
                 std::size_t input_count, const char* const* output_names, std::size_t output_count,
                 Value** outputs);
  Status* (*CreateSessionOptions)(SessionOptions** out);
  Status* (*SetIntraOpNumThreads)(SessionOptions*, int threads);
  Status* (*SessionGetInputCount)(const Session*, std::size_t* out);
  Status* (*SessionGetInputName)(const Session*, std::size_t index, Allocator*, char** out);
  Status* (*CreateTensorWithDataAsOrtValue)(const MemoryInfo*, void* data, std::size_t data_bytes,
                                            const int64_t* shape, std::size_t rank, int element_type, Value** out);
  Status* (*GetTensorMutableData)(Value*, void** out);
  Status* (*GetTensorElementType)(const TensorTypeAndShapeInfo*, int* out);
  Status* (*GetDimensionsCount)(const TensorTypeAndShapeInfo*, std::size_t* out);
  Status* (*GetDimensions)(const TensorTypeAndShapeInfo*, int64_t* dims, std::size_t count);
  Status* (*GetTensorShapeElementCount)(const TensorTypeAndShapeInfo*, std::size_t* out);
  Status* (*GetTensorTypeAndShape)(const Value*, TensorTypeAndShapeInfo** out);
  Status* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, MemoryInfo** out);
  Status* (*AllocatorFree)(Allocator*, void* p);
  Status* (*GetAllocatorWithDefaultOptions)(Allocator** out);
  void (*ReleaseEnv)(Env*);
  void (*ReleaseStatus)(Status*);
  void (*ReleaseMemoryInfo)(MemoryInfo*);
  void (*ReleaseSession)(Session*);
  void (*ReleaseValue)(Value*);
  void (*ReleaseTensorTypeAndShapeInfo)(TensorTypeAndShapeInfo*);
  void (*ReleaseSessionOptions)(SessionOptions*);

  // The library's message of a failed call (releases the status); empty for success.
  std::string take_error(Status* status) const;
};

// The loaded library: its function table and the environment its sessions are made in. Whoever
// keeps a session keeps the runtime it came from; when the last holder lets go, the environment
// is released and the library unloaded (its code, about 23 MiB, and its process-wide state go
// back to the system), and the next call loads it again.
class Runtime {
 public:
  Runtime(platform::SharedLibrary library, const Api& api, std::string version);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const Api& api() const { return api_; }
  Env* env() const { return env_; }
  const std::string& version() const { return version_; }

 private:
  friend lib::Result<std::shared_ptr<const Runtime>> runtime();
  static lib::Result<std::unique_ptr<Runtime>> load();
  platform::SharedLibrary library_;
  Api api_;
  Env* env_ = nullptr;
  std::string version_;
};

// The runtime in use, or a newly loaded one when nothing holds one now. Fails with a text
// (library missing, symbol missing, environment refused); a library that could not be loaded
// is not tried again, so later calls answer at once.
lib::Result<std::shared_ptr<const Runtime>> runtime();

// Whether a runtime is loaded now (for tests and diagnostics).
bool runtime_loaded();

}  // namespace vad_silero::ort
