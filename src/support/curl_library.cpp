/*
 * Loads libcurl with dlopen on first use and fills a table of function pointers from it, then runs
 * curl's global initialisation once for the process. `load` looks up each symbol through `resolve`
 * and keeps the first missing name for the error text. `curl_library` wraps `load` in a once-only
 * static, so all callers share one table or one error.
 */
#include "support/curl_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>

namespace talvoren::support {

namespace {

// Stores the result in `slot` even when it is null. Only the first missing name is kept, so the
// error names the earliest one in call order.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& slot, std::string& missing) {
  slot = reinterpret_cast<Fn>(dlsym(handle, name));
  if (slot == nullptr && missing.empty()) missing = name;
  return slot != nullptr;
}

}  // namespace

std::expected<CurlLibrary, std::string> CurlLibrary::load(const char* soname) {
  // RTLD_NOW makes unresolvable dependencies fail here rather than at a later call. RTLD_LOCAL
  // keeps curl's symbols out of the global namespace.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(fmt::format("cannot load {}: {}", soname, why ? why : "unknown error"));
  }
  CurlLibrary lib;
  std::string missing;
  // Every symbol is looked up even after one is missing, so all fields are assigned before the
  // check below.
  resolve(handle, "curl_global_init", lib.global_init, missing);
  resolve(handle, "curl_easy_init", lib.easy_init, missing);
  resolve(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  resolve(handle, "curl_easy_reset", lib.easy_reset, missing);
  resolve(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  resolve(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  resolve(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  resolve(handle, "curl_multi_init", lib.multi_init, missing);
  resolve(handle, "curl_multi_cleanup", lib.multi_cleanup, missing);
  resolve(handle, "curl_multi_add_handle", lib.multi_add_handle, missing);
  resolve(handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
  resolve(handle, "curl_multi_perform", lib.multi_perform, missing);
  resolve(handle, "curl_multi_poll", lib.multi_poll, missing);
  resolve(handle, "curl_multi_wakeup", lib.multi_wakeup, missing);
  resolve(handle, "curl_multi_info_read", lib.multi_info_read, missing);
  resolve(handle, "curl_multi_strerror", lib.multi_strerror, missing);
  resolve(handle, "curl_slist_append", lib.slist_append, missing);
  resolve(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  if (!missing.empty()) {
    // The handle is closed only on failure. On success it is never closed, which keeps every
    // stored pointer valid.
    dlclose(handle);
    return std::unexpected(
        fmt::format("{} lacks {} (libcurl 7.68 or later is needed)", soname, missing));
  }
  return lib;
}

std::expected<const CurlLibrary*, std::string> curl_library() {
  static std::once_flag once;
  // Starts as an error with empty text. The once-block overwrites it before any caller can read
  // it.
  static std::expected<CurlLibrary, std::string> loaded = std::unexpected(std::string());
  std::call_once(once, [] {
    loaded = CurlLibrary::load("libcurl.so.4");
    if (!loaded) return;
    // Runs inside call_once, so it runs at most once across threads. A failure replaces the table
    // with an error that every later caller receives.
    CURLcode code = loaded->global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
      loaded = std::unexpected(
          fmt::format("libcurl failed to initialise: {}", loaded->easy_strerror(code)));
  });
  if (!loaded) return std::unexpected(loaded.error());
  // Points into the function-local static, so the pointer stays valid for the life of the process.
  return &*loaded;
}

}  // namespace talvoren::support
