/*
 * Validates window labels and turns the address given for a window into a full one under
 * kAppOrigin, or refuses it.
 */
#include "platform/shell.h"

#include "lib/text.h"

namespace platform {
namespace {

bool valid_label(const std::string& label) {
  if (label.empty() || label.size() > 64) return false;
  for (char c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

}  // namespace

lib::Status<std::string> check_window_label(const std::string& label) {
  if (!valid_label(label)) return lib::fail("窗口标签无效: " + lib::quoted(label));
  return lib::Unit{};
}

lib::Result<std::string, std::string> own_page_url(const std::string& url) {
  if (is_own_origin_url(url)) return url;
  bool has_scheme = false;
  for (char c : url) {
    // A colon marks a scheme only before the first "/", "?" or "#": "a:b" has one,
    // "page.html?t=1:2" has none.
    if (c == ':') {
      has_scheme = true;
      break;
    }
    if (c == '/' || c == '?' || c == '#') break;
  }
  // A leading "//" would name another host.
  if (has_scheme || url.rfind("//", 0) == 0) return lib::fail("窗口地址必须是本应用的页面: " + lib::quoted(url));
  // "/index.html" and "index.html" both end as kAppOrigin followed by "/index.html".
  std::string path = url;
  while (!path.empty() && path[0] == '/') path.erase(path.begin());
  return std::string(kAppOrigin) + "/" + path;
}

}  // namespace platform
