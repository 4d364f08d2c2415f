/*
 * Opens libcurl at run time and fills a table of function pointers that requests call through. The
 * outcome of the single attempt, table or error text, stays in a function-local static, and
 * callers share that one table by const pointer.
 */
#include "commands/network/curl_library.h"

#include <mutex>

#include "platform/library.h"

namespace commands::network {
namespace {

// The name the runtime package installs (the development package's link name is not always there).
constexpr const char* kLibraryName = "libcurl.so.4";

lib::Result<CurlLibrary, std::string> load() {
  auto opened = platform::SharedLibrary::open(kLibraryName);
  if (!opened) return lib::fail(opened.error());
  const platform::SharedLibrary& so = opened.value();
  CurlLibrary api{};
  // Shared by all the lookups below and tested once after the last of them.
  std::string missing;
  so.find(api.global_init, "curl_global_init", missing);
  so.find(api.easy_init, "curl_easy_init", missing);
  so.find(api.easy_setopt, "curl_easy_setopt", missing);
  so.find(api.easy_perform, "curl_easy_perform", missing);
  so.find(api.easy_getinfo, "curl_easy_getinfo", missing);
  so.find(api.easy_cleanup, "curl_easy_cleanup", missing);
  so.find(api.easy_strerror, "curl_easy_strerror", missing);
  so.find(api.slist_append, "curl_slist_append", missing);
  so.find(api.slist_free_all, "curl_slist_free_all", missing);
  so.find(api.url, "curl_url", missing);
  so.find(api.url_set, "curl_url_set", missing);
  so.find(api.url_get, "curl_url_get", missing);
  so.find(api.url_cleanup, "curl_url_cleanup", missing);
  so.find(api.url_strerror, "curl_url_strerror", missing);
  so.find(api.free, "curl_free", missing);
  // Must come before global_init, as calling through an entry that was not found would crash.
  if (!missing.empty()) return lib::fail(std::string(kLibraryName) + " 缺少函数: " + missing);
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return lib::fail(std::string(kLibraryName) + " 初始化失败: " + api.easy_strerror(rc));
  return api;
}

}  // namespace

lib::Result<const CurlLibrary*, std::string> curl_library() {
  static std::once_flag once;
  // A placeholder failure, replaced inside call_once before anyone reads it.
  static lib::Result<CurlLibrary, std::string> loaded = lib::fail(std::string());
  // Threads that arrive during the first load wait here until it has finished.
  std::call_once(once, [] { loaded = load(); });
  if (!loaded) return lib::fail(loaded.error());
  // Points into the static, so callers must not free it.
  return &loaded.value();
}

}  // namespace commands::network
