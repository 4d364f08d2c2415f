/*
 * Serves the page's embedded files from memory and builds the content security policy that goes
 * with them. The AssetServer constructor finds the page document, hashes its inline scripts and
 * stores the finished policy, so both must come from the same bytes. Later lookups decode the
 * request path and compare it with the asset list, falling back to the page document. The free
 * functions classify URLs and file extensions without shared state.
 */
#include "platform/assets.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "lib/base64.h"

namespace platform {
namespace {

// Works byte by byte and keeps the length, so an offset found in the lowered copy also fits the
// original text.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" -> "A"; a malformed escape is kept as it stands (it then matches no asset).
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own increment passes the percent sign. Decoded output
        // is not scanned again, so "%2541" becomes "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

bool is_own_origin_url(std::string_view url) {
  std::string prefix = std::string(kAppScheme) + "://" + std::string(kAppHost);
  if (url.size() < prefix.size() || !iequals(url.substr(0, prefix.size()), prefix)) return false;
  std::string_view rest = url.substr(prefix.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder name: "/v1.2/readme" has no extension and gets
  // the generic type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext = lower(path.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html; charset=utf-8"},  {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},    {"json", "application/json"},
      {"map", "application/json"},           {"svg", "image/svg+xml"},
      {"png", "image/png"},                  {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},                {"gif", "image/gif"},
      {"webp", "image/webp"},                {"ico", "image/x-icon"},
      {"woff", "font/woff"},                 {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},                   {"otf", "font/otf"},
      {"wasm", "application/wasm"},          {"txt", "text/plain; charset=utf-8"},
      {"wav", "audio/wav"},                  {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},                  {"onnx", "application/octet-stream"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  // Tags are searched in the lowered copy so that "<SCRIPT" matches too, while the body is taken
  // from the original.
  std::string lowered = lower(html);
  std::size_t pos = 0;
  while ((pos = lowered.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = lowered.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string_view tag(lowered.data() + pos, tag_end - pos);
    std::size_t close = lowered.find("</script", tag_end);
    if (close == std::string::npos) break;
    // A script with a src attribute is loaded by URL and covered by 'self', so it needs no hash.
    bool external = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos ||
                    tag.find("\nsrc=") != std::string_view::npos;
    if (!external) {
      // The browser hashes the exact text between the tags, whitespace and line breaks included;
      // trimming or lowering it here would block the script.
      std::string_view body = html.substr(tag_end + 1, close - tag_end - 1);
      unsigned char digest[crypto_hash_sha256_BYTES];
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
      hashes.push_back("'sha256-" + lib::base64_encode(digest, sizeof digest) + "'");
    }
    pos = close + 1;
  }
  return hashes;
}

std::string content_security_policy(const std::vector<std::string>& hashes) {
  std::string scripts = "script-src 'self'";
  // Each hash already carries its single quotes, which the policy syntax requires.
  for (const auto& h : hashes) scripts += " " + h;
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' data: blob:; "
         "font-src 'self' data:; "
         "connect-src 'self' https: http://127.0.0.1:* http://localhost:* http://[::1]:*; "
         "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

// Only the span is stored, and index_ points into it, so the asset array must outlive the server.
// Without a page document the policy is built with no hashes and script-src holds just 'self'.
AssetServer::AssetServer(std::span<const Asset> assets) : assets_(assets) {
  for (const auto& a : assets_)
    if (a.path == kIndexPath) index_ = &a;
  policy_ = content_security_policy(index_ != nullptr ? inline_script_hashes(index_->bytes())
                                                      : std::vector<std::string>{});
}

const Asset* AssetServer::find(std::string_view request_path) const {
  std::string path = percent_decode(request_path);
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
  if (path.empty() || path == "/") return index_;
  // Asset paths begin with a slash, so "main.js" is looked up as "/main.js".
  if (path[0] != '/') path.insert(path.begin(), '/');
  for (const auto& a : assets_)
    if (a.path == path) return &a;
  // An unknown path gets the page document instead of an error, so a missing script or image
  // arrives as HTML.
  return index_;
}

}  // namespace platform
