#include "system/audio/session_rules.h"

#include <locale.h>
#include <wctype.h>

#include <array>

#include "lib/logging.h"
#include "lib/product.h"
#include "lib/text.h"

namespace sys::audio {
namespace {

const logging::Logger kLog{"system::audio"};

// Marks of a web-view process in its executable's path.
constexpr std::array<std::string_view, 2> kWebViewMarks = {"webkitwebprocess", "webkit"};
// Looked for in a session's display name.
constexpr std::array<std::string_view, 2> kDisplayNameWords = {"sorvanel", "索瓦"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool has_web_view_mark(std::string_view lower_path) {
  for (auto mark : kWebViewMarks)
    if (contains(lower_path, mark)) return true;
  return false;
}

// Decodes one UTF-8 sequence at `i`. A malformed one yields U+FFFD and consumes one byte, so each
// bad byte gets a mark of its own (lib::utf8_lossy marks a whole ill-formed sequence once).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = lib::decode_utf8_char(s.substr(i));
  i += c.valid ? c.size : 1;
  return c.code_point;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The C library's Unicode case tables, independent of the process's own locale.
locale_t unicode_ctype() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string lower_case(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  locale_t loc = unicode_ctype();
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = next_code_point(utf8, i);
    if (loc != static_cast<locale_t>(nullptr)) cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    else if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    append_utf8(out, cp);
  }
  return out;
}

std::string session_volume_key(const std::string& device_id, const std::string& instance_id,
                               const std::string& session_id, const std::string& display_name, uint32_t pid) {
  if (!instance_id.empty()) return device_id + "::" + instance_id;
  if (!session_id.empty()) return device_id + "::" + session_id;
  return device_id + "::pid:" + std::to_string(pid) + "::name:" + display_name;
}

bool should_skip_session(const platform::ProcessTree& processes, uint32_t pid, const std::string& display_name,
                         const std::string& instance_id, const std::string& session_id) {
  const uint32_t self = processes.self_pid();
  if (pid == self) {
    kLog.debug("跳过原因: 当前进程 pid={}", pid);
    return true;
  }

  std::optional<std::string> image;
  if (auto path = processes.image_path(pid)) {
    image = lower_case(*path);
    kLog.debug("进程路径 pid={} path={}", pid, *image);
  }

  // Every process descended from ours is ours: the web view's processes and anything they start.
  uint32_t current = pid;
  for (int generation = 0; generation < kMaxAncestorGenerations; ++generation) {
    auto parent = processes.parent_pid(current);
    if (!parent) break;
    if (*parent == self) {
      kLog.debug("跳过原因: WebView2 后代进程 pid={} ancestor={}", pid, self);
      return true;
    }
    if (*parent == 0 || *parent == current) break;
    current = *parent;
  }

  // A web view shipped in our own folder, even when it is not our descendant. A plain text
  // prefix: a sibling folder whose name begins with ours matches too.
  if (image && has_web_view_mark(*image)) {
    if (auto folder = processes.executable_folder(); folder && image->starts_with(lower_case(*folder))) {
      kLog.debug("跳过原因: 应用目录下的 WebView2 pid={}", pid);
      return true;
    }
  }

  std::string name = lower_case(display_name);
  for (auto word : kDisplayNameWords) {
    if (contains(name, word)) {
      kLog.debug("跳过原因: 显示名匹配 display_name={}", display_name);
      return true;
    }
  }

  std::string ids = lower_case(instance_id + "|" + session_id);
  if (contains(ids, lib::kProductWord) || contains(ids, lower_case(lib::kAppIdentifier)) ||
      contains(ids, kPackageName)) {
    kLog.debug("跳过原因: 会话 ID 匹配");
    return true;
  }
  return false;
}

bool should_skip_session(uint32_t pid, const std::string& display_name, const std::string& instance_id,
                         const std::string& session_id) {
  return should_skip_session(platform::system_process_tree(), pid, display_name, instance_id, session_id);
}

}  // namespace sys::audio
