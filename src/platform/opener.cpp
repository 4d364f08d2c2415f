/*
 * Checks an address against a short list of schemes and passes it to the default application only
 * when it is accepted, unchanged from what was checked.
 */
#include "platform/opener.h"

#include <algorithm>
#include <cctype>

#include "lib/logging.h"
#include "lib/text.h"
#include "platform/default_application.h"

namespace platform {

lib::Status<std::string> check_openable_url(std::string_view url) {
  auto refuse = [&] { return lib::Status<std::string>(lib::fail("不允许打开此地址: " + lib::quoted(url))); };
  // No blanks or control characters anywhere: the handler must get exactly what was checked.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return refuse();
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return refuse();
  std::string scheme(url.substr(0, colon));
  // Schemes ignore case, so "HTTPS:" is compared as "https"; the address itself keeps its
  // spelling.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "https") {
    if (rest.substr(0, 2) != "//") return refuse();
    // For "//a.b/c" the search stops at 5, and 5 - 2 = 3 characters give "a.b". With no delimiter
    // the count is huge and substr stops at the end. "///c" gives an empty authority and is
    // refused.
    std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    if (authority.empty()) return refuse();
    return lib::Unit{};
  }
  if (scheme == "mailto" || scheme == "tel") {
    if (rest.empty()) return refuse();
    return lib::Unit{};
  }
  return refuse();
}

lib::Status<std::string> open_external_url(const std::string& url) {
  static const logging::Logger log{"platform::shell"};
  if (auto ok = check_openable_url(url); !ok) return ok;
  if (auto opened = open_uri_with_default_application(url); !opened)
    return lib::fail("无法打开地址 " + lib::quoted(url) + ": " + (opened.error().empty() ? "未知错误" : opened.error()));
  log.info("已在系统浏览器中打开: {}", lib::quoted(url));
  return lib::Unit{};
}

}  // namespace platform
