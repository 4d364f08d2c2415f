#pragma once
// One HTTP POST over libcurl, as the language-model client needs it: explicit headers, a JSON
// body, one total time limit, the moment the answer's head arrived, then the whole body (up to
// a size bound: the time limit alone would let a fast server fill the memory).
//
// Safety that holds for every request: only http and https (no scheme is guessed), TLS always
// verifies the certificate chain and the host name, redirects are never followed (the credential
// header must not travel to another host), and a header carrying a control character is refused
// before anything is sent.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.h"

namespace commands::network {

// Far beyond any chat completion; a larger answer is not received.
inline constexpr std::size_t kMaxResponseBytes = 16 * 1024 * 1024;

struct PostRequest {
  std::string url;
  // Sent in this order after the client's own headers.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Covers connecting, sending, waiting for the answer and reading its body.
  std::chrono::milliseconds timeout{0};
  // Trust only the roots in this PEM file instead of the system's (tests); empty: system roots.
  std::string ca_file;
  std::size_t max_body_bytes = kMaxResponseBytes;
};

struct PostResponse {
  long status = 0;
  // When the final answer's status line and headers had all arrived.
  std::chrono::steady_clock::time_point head_at;
  // The raw body; empty when reading it failed after the head had arrived.
  std::string body;
};

struct PostFailure {
  enum Kind {
    Client,   // the client could not be built
    Request,  // nothing usable came back: bad URL or header, connection, TLS, time-out before the head
    TooLarge,  // the body was longer than max_body_bytes; the transfer was stopped
  };
  Kind kind;
  std::string cause;  // one line, the client's own description
};

lib::Result<PostResponse, PostFailure> http_post(const PostRequest& request);

// True when the header value may go on the wire: no control character other than tab.
bool is_valid_header_value(std::string_view value);

// Host and path of a URL for the log; nullopt when it does not parse. The host is lower-cased
// and empty for a URL without one.
struct UrlParts {
  std::string host;
  std::string path;
};
std::optional<UrlParts> url_host_and_path(const std::string& url);

}  // namespace commands::network
