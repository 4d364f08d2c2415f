#pragma once
// The record tree of model_config.json. Plain value types: copying a record copies it whole.
// Reading is strict (exact keys, exact JSON types, a repeated field is an error); writing puts
// every field, in declaration order, with an optional field without value as null.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/error.h"

namespace core::config {

struct DownloadSpec {
  std::string source;
  std::string model_id;
  std::string revision = "main";
  bool operator==(const DownloadSpec&) const = default;
};

struct AuxiliaryModelConfig {
  std::string type;
  std::string dir;
  bool enabled = false;
  std::optional<DownloadSpec> download;
  std::vector<std::string> expected_artifacts;
  uint64_t expected_size_bytes = 0;
  bool operator==(const AuxiliaryModelConfig&) const = default;
};

struct ModelCapabilities {
  bool vad = false;
  bool punc = false;
  bool timestamps = false;
  bool streaming = false;
  std::optional<std::vector<std::string>> languages;
  bool operator==(const ModelCapabilities&) const = default;
};

struct ModelInfo {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> revision;  // no default: absent stays absent
  std::string type;
  std::optional<std::string> model_dir;
  bool use_int8 = true;
  std::vector<std::string> expected_artifacts;
  uint64_t expected_size_bytes = 0;
  ModelCapabilities capabilities;
  std::optional<std::string> description;
  std::optional<DownloadSpec> download;
  bool operator==(const ModelInfo&) const = default;
};

struct LocalSTTConfig {
  std::string pipeline;
  std::map<std::string, ModelInfo> models;  // by model key
  std::optional<std::string> cache_dir;
  std::string device;
  bool load_on_startup = false;
  std::optional<std::string> vad_dir;
  std::optional<std::string> punc_dir;
  bool enable_vad = true;
  bool enable_punc = true;
  bool enable_filler_filter = true;
  std::optional<AuxiliaryModelConfig> vad;
  std::optional<AuxiliaryModelConfig> punc;
  std::optional<AuxiliaryModelConfig> timestamp;
  bool operator==(const LocalSTTConfig&) const = default;
};

struct CloudSTTConfig {
  bool enabled = false;
  std::optional<std::string> provider;
  bool operator==(const CloudSTTConfig&) const = default;
};

struct STTConfig {
  std::string provider;
  std::optional<std::string> selected_model;
  LocalSTTConfig local;
  CloudSTTConfig cloud;
  bool operator==(const STTConfig&) const = default;
};

struct PythonConfig {
  std::string env_type;
  std::string root_dir;
  std::optional<std::string> version;
  bool operator==(const PythonConfig&) const = default;
};

struct ModelConfig {
  uint32_t version = 0;
  std::optional<PythonConfig> python;
  STTConfig stt;
  bool operator==(const ModelConfig&) const = default;
};

// Reads the whole text of the file (already known to be UTF-8). The error text names the problem
// (the key for a missing or repeated field, the expected type for a wrong one) with line and column.
lib::Result<ModelConfig, std::string> parse_model_config(std::string_view text);

// The tree as the answer of get_config writes it.
nlohmann::ordered_json to_json(const ModelConfig& config);

}  // namespace core::config
