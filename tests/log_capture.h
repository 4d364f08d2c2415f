#pragma once
// What the code under test logs, kept for the test to look at.
#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/logging.h"

namespace testing_support {

// One record as the log pipeline hands it to its sinks.
struct LogRecord {
  spdlog::level::level_enum level;
  std::string target;  // the logger's module path, e.g. "core::db"
  std::string text;
};

// A sink that keeps every record it is given, of every level.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // The texts alone, of every record or of one level.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (auto& r : records()) out.push_back(std::move(r.text));
    return out;
  }
  std::vector<std::string> messages(spdlog::level::level_enum level) {
    std::vector<std::string> out;
    for (auto& r : records())
      if (r.level == level) out.push_back(std::move(r.text));
    return out;
  }
  // "target: text" of every record.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.target + ": " + r.text);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                        std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogRecord> records_;
};

// Makes a CaptureSink the whole log pipeline for one scope.
class LogCapture {
 public:
  LogCapture() { logging::install({sink_}); }
  ~LogCapture() { logging::install({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  CaptureSink* operator->() const { return sink_.get(); }
  const std::shared_ptr<CaptureSink>& sink() const { return sink_; }

 private:
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
};

}  // namespace testing_support
