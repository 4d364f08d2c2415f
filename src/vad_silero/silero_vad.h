#pragma once
// The Silero voice-activity runner: follows one continuous stream of 16 kHz mono PCM window by
// window and answers each window's speech probability. Every user builds its own runner with its
// own recurrent state and context; a runner is never reset or shared. The model itself (the
// inference session, which holds no stream state) is loaded once per process and shared by all
// runners.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/error.h"

namespace vad_silero {

inline constexpr std::size_t kWindowSamples = 512;   // 32 ms at 16 kHz; what every caller passes
inline constexpr std::size_t kContextSamples = 64;   // samples of the previous window put in front
inline constexpr int64_t kModelSampleRate = 16000;   // what the model is always told
inline constexpr const char* kModelFileName = "silero_vad.onnx";
inline constexpr const char* kModelPathVariable = "SILERO_MODEL_PATH";

// What one inference of the raw model gives back.
struct ModelOutput {
  float probability = 0;
  std::vector<float> state;          // the next recurrent state ("stateN")
  std::vector<int64_t> state_shape;  // its shape as the model returned it
};

// One inference of the raw model: audio input of shape [1, 64 + n] and the recurrent state in,
// probability and next state out. Errors are the inference library's texts. Keeps no state of
// its own, so several runners may use one model, also from several threads at once.
class SileroModel {
 public:
  virtual ~SileroModel() = default;
  virtual lib::Result<ModelOutput> run(std::span<const float> input, std::span<const float> state,
                                       std::span<const int64_t> state_shape) = 0;
};

// The speech probability of consecutive windows of one stream. The segmentation and the
// streaming sessions see only this, so tests can script the probabilities.
class SpeechDetector {
 public:
  virtual ~SpeechDetector() = default;
  // Runs one window (any length; callers pass 512 samples) and advances the stream.
  virtual lib::Result<float> process_chunk(std::span<const int16_t> samples) = 0;
  virtual float threshold() const = 0;
};

class SileroVad final : public SpeechDetector {
 public:
  // Starts with a zero state [2, 1, 128] and 64 zero context samples.
  SileroVad(std::shared_ptr<SileroModel> model, float threshold);

  // Scales the samples by 1/32767, puts the 64 context samples in front and runs the model.
  // On success the state becomes the model's next state and, for windows of at least 64
  // samples, the context becomes the window's last 64 scaled samples. A failure (the library's
  // text) leaves both unchanged.
  lib::Result<float> process_chunk(std::span<const int16_t> samples) override;
  float threshold() const override { return threshold_; }

  std::span<const float> context() const { return context_; }
  std::span<const float> state() const { return state_; }

 private:
  std::shared_ptr<SileroModel> model_;
  std::vector<float> state_;
  std::vector<int64_t> state_shape_;
  std::vector<float> context_;
  float threshold_;
};

// A sample as the model sees it: divided by 32767 in single precision.
inline float scale_sample(int16_t s) { return static_cast<float>(s) / 32767.0f; }

// Where the model file is: $SILERO_MODEL_PATH as given (not checked), else the first existing
// of <executable folder>/resources/models/silero_vad.onnx, then, relative to the working
// folder, models/silero_vad.onnx, ../resources/models/silero_vad.onnx and
// resources/models/silero_vad.onnx. Nothing when none exists.
std::optional<std::filesystem::path> find_silero_model_path();

// Reads the model file whole and builds an inference session from its bytes. Errors:
// "读取模型文件失败: <system text>", or the inference library's text (also when the library
// itself cannot be loaded).
lib::Result<std::shared_ptr<SileroModel>> load_silero_model(const std::filesystem::path& model_path);

// The model of this file, loaded at its first use and kept for the process (or until it goes
// unused, below). Each call looks at the file (its identity, size and modification time): a file
// that is gone fails as reading it would, and a file that changed is loaded anew. Errors as
// load_silero_model's.
lib::Result<std::shared_ptr<SileroModel>> shared_silero_model(const std::filesystem::path& model_path);

// A new runner (zero state and context) over the shared model of this file.
lib::Result<std::unique_ptr<SileroVad>> silero_vad_new(const std::filesystem::path& model_path, float threshold);

// Loads the model that find_silero_model_path() names into the shared place ahead of its first
// use, so the first dictation does not wait for it. Quiet when there is none or it fails: the
// first real use reports that.
void preload_silero_model();

// From now on the shared model is dropped once no runner has held it for `after` (checked six
// times per period), with the inference library when nothing else uses it, and the memory they
// used goes back to the system; the next use loads them again. Zero keeps it for the process, as before the first call.
void release_silero_model_when_unused(std::chrono::milliseconds after);

// Whether the shared model is loaded now.
bool silero_model_loaded();

inline lib::Result<float> silero_vad_process_chunk(SileroVad& vad, std::span<const int16_t> samples) {
  return vad.process_chunk(samples);
}

}  // namespace vad_silero
