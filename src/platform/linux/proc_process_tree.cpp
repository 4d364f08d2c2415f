// Process facts for the audio-session skip rule, read from /proc at every question.
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/audio_sessions.h"
#include "platform/folders.h"

namespace platform {
namespace {

class ProcProcessTree final : public ProcessTree {
 public:
  uint32_t self_pid() const override { return static_cast<uint32_t>(::getpid()); }

  std::optional<std::string> image_path(uint32_t pid) const override {
    if (pid == 0) return std::nullopt;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.string();
  }

  std::optional<uint32_t> parent_pid(uint32_t pid) const override {
    if (pid == 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return std::nullopt;
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": the command name may hold blanks and parentheses, so the
    // fields are counted from the last closing parenthesis.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
    const char* p = stat.data() + close + 2;  // the state letter
    const char* end = stat.data() + stat.size();
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
    uint32_t ppid = 0;
    auto [next, err] = std::from_chars(p, end, ppid);
    if (err != std::errc() || next == p) return std::nullopt;
    return ppid;
  }

  std::optional<std::string> executable_folder() const override {
    auto folder = platform::executable_folder();
    if (!folder) return std::nullopt;
    return folder->string();
  }
};

}  // namespace

const ProcessTree& system_process_tree() {
  static const ProcProcessTree tree;
  return tree;
}

}  // namespace platform
