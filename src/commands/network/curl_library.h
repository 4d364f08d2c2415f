#pragma once
// The HTTP client library, loaded the first time a request needs it rather than with the program:
// it brings a dozen TLS, directory and compression libraries with it (about 4 MiB and their
// start-up work in every process that links them), and most sessions never call a language
// model from the core. The types and constants are the library's own header's.
#include <curl/curl.h>

#include <string>

#include "lib/error.h"

namespace commands::network {

// Each entry has the type of the library's own declaration.
struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_strerror) url_strerror;
  decltype(&curl_free) free;
};

// The library, loaded and initialised once for the whole process (thread-safe). Fails with the
// loader's message when the library or one of its functions cannot be found; a later call tries
// no more.
lib::Result<const CurlLibrary*, std::string> curl_library();

}  // namespace commands::network
