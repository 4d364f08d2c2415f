#include "commands/network/http_post.h"

#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "commands/network/curl_library.h"

namespace commands::network {
namespace {

struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* h) const { curl->easy_cleanup(h); }
};
struct UrlDeleter {
  const CurlLibrary* curl;
  void operator()(CURLU* u) const { curl->url_cleanup(u); }
};
struct ListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};

// What the callbacks collect during one transfer.
struct Transfer {
  long block_status = 0;  // status of the header block being read
  bool head_seen = false;
  std::chrono::steady_clock::time_point head_at;
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 200"
    auto sp = line.find(' ');
    long status = 0;
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
    }
    t->block_status = status;
  } else if (line == "\r\n" || line == "\n") {
    // End of a header block. Interim answers (1xx) are not the answer's head; a later block
    // (after a proxy's tunnel reply) replaces an earlier one.
    if (t->block_status >= 200) {
      t->head_seen = true;
      t->head_at = std::chrono::steady_clock::now();
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (size * count > t->max_body - t->body.size()) {
    t->too_large = true;
    return 0;  // stops the transfer
  }
  t->body.append(data, size * count);
  return size * count;
}

PostFailure request_failure(std::string cause) { return {PostFailure::Request, std::move(cause)}; }

}  // namespace

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

lib::Result<PostResponse, PostFailure> http_post(const PostRequest& request) {
  auto loaded = curl_library();
  if (!loaded) return lib::fail(PostFailure{PostFailure::Client, "无法加载 HTTP 客户端库: " + loaded.error()});
  const CurlLibrary& curl = *loaded.value();
  std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(), EasyDeleter{&curl});
  if (!easy) return lib::fail(PostFailure{PostFailure::Client, "libcurl 无法创建会话"});
  CURL* h = easy.get();

  // Parse the URL ourselves without letting curl guess a scheme: "api.example.com/v1" must not
  // silently become plain http with the key in it.
  std::unique_ptr<CURLU, UrlDeleter> url(curl.url(), UrlDeleter{&curl});
  if (!url) return lib::fail(PostFailure{PostFailure::Client, "libcurl 无法创建 URL 句柄"});
  if (CURLUcode uc = curl.url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); uc != CURLUE_OK)
    return lib::fail(request_failure(std::string("URL 无效: ") + curl.url_strerror(uc)));
  {
    char* scheme = nullptr;
    std::string s;
    if (curl.url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) s = scheme;
    curl.free(scheme);
    if (s != "http" && s != "https")
      return lib::fail(request_failure("URL 无效: 仅支持 http 和 https 协议，而不是 \"" + s + "\""));
  }

  std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, ListDeleter{&curl});
  for (const auto& [name, value] : request.headers) {
    // A CR or LF would let a value start a header of its own (or a second request).
    if (!is_valid_header_value(name) || !is_valid_header_value(value))
      return lib::fail(request_failure("请求头 " + name + " 的值含有控制字符，未发送"));
    std::string line = name + ": " + value;
    curl_slist* next = curl.slist_append(headers.get(), line.c_str());
    if (next == nullptr) return lib::fail(PostFailure{PostFailure::Client, "libcurl 无法分配请求头"});
    headers.release();
    headers.reset(next);
  }
  // No "Expect: 100-continue" round trip before a large body.
  if (curl_slist* next = curl.slist_append(headers.get(), "Expect:"); next != nullptr) {
    headers.release();
    headers.reset(next);
  }

  Transfer t;
  t.max_body = request.max_body_bytes;
  char error_text[CURL_ERROR_SIZE] = {0};
  curl.easy_setopt(h, CURLOPT_CURLU, url.get());
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect would carry the credential header to wherever the Location points.
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl.easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for resolver time-outs
  curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl.easy_setopt(h, CURLOPT_POST, 1L);
  curl.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // An announced length over the bound is refused before any of the body comes.
  curl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  CURLcode rc = curl.easy_perform(h);
  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return lib::fail(PostFailure{PostFailure::TooLarge,
                                 fmt::format("应答超过 {} MB，已停止接收", request.max_body_bytes / (1024 * 1024))});
  }
  if (rc != CURLE_OK && !(t.head_seen && status != 0)) {
    std::string cause = error_text[0] != '\0' ? std::string(error_text) : std::string(curl.easy_strerror(rc));
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
    return lib::fail(request_failure(std::move(cause)));
  }

  PostResponse response;
  response.status = status;
  response.head_at = t.head_seen ? t.head_at : std::chrono::steady_clock::now();
  // The head came but the body broke off (time-out, closed connection): the body counts as empty.
  if (rc == CURLE_OK) response.body = std::move(t.body);
  return response;
}

}  // namespace commands::network

namespace commands::network {

std::optional<UrlParts> url_host_and_path(const std::string& url) {
  auto loaded = curl_library();
  if (!loaded) return std::nullopt;
  const CurlLibrary& curl = *loaded.value();
  std::unique_ptr<CURLU, UrlDeleter> u(curl.url(), UrlDeleter{&curl});
  if (!u || curl.url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  UrlParts parts;
  char* text = nullptr;
  if (curl.url_get(u.get(), CURLUPART_HOST, &text, 0) == CURLUE_OK && text != nullptr) {
    parts.host = text;
    for (auto& c : parts.host)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  curl.free(text);
  text = nullptr;
  if (curl.url_get(u.get(), CURLUPART_PATH, &text, 0) == CURLUE_OK && text != nullptr) parts.path = text;
  curl.free(text);
  return parts;
}

}  // namespace commands::network
