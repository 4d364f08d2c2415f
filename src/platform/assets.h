#pragma once
// The built page compiled into the executable, and how a request of the page's own origin finds
// its bytes: exact path first, the page document for everything else.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Asset {
  std::string_view path;  // below the page folder, leading "/", forward slashes
  const unsigned char* data;
  std::size_t size;
  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Generated at build time from frontend/dist (or our placeholder page when there is none).
std::span<const Asset> embedded_assets();

// The window icon, a 32 x 32 RGBA PNG (icons/32x32.png), compiled in at build time.
std::span<const unsigned char> window_icon_png();

// The page's own origin: the custom scheme served from memory, one fixed host.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kIndexPath = "/index.html";

// True for a URL of the page's own origin ("app://localhost/..."); the scheme and host compare
// without regard to case, nothing else is accepted (no user info, no port).
bool is_own_origin_url(std::string_view url);

// The content type of an asset, from its extension.
std::string content_type_for(std::string_view path);

// The policy sources of the inline scripts of a page document: "'sha256-<base64>'" each.
std::vector<std::string> inline_script_hashes(std::string_view html);

// The policy our page is served with: everything from our own origin only, except that fetch may
// reach any https server and http servers on the loopback interface (the user configures them).
std::string content_security_policy(const std::vector<std::string>& inline_script_hashes);

class AssetServer {
 public:
  explicit AssetServer(std::span<const Asset> assets);
  // The asset for a request path (percent-encoded, without the query); the page document for an
  // empty or unknown path; null only when there is no page document at all.
  const Asset* find(std::string_view request_path) const;
  const std::string& policy() const { return policy_; }

 private:
  std::span<const Asset> assets_;
  const Asset* index_ = nullptr;
  std::string policy_;
};

}  // namespace platform
