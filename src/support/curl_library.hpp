// The libcurl entry points this program uses, resolved from the shared
// library at run time: linking libcurl would make every command, even
// `--version`, pay for loading it and the thirty-odd libraries behind it.
// The table is filled once and read-only afterwards, so any thread may use it.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace talvoren::support {

struct CurlLibrary {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_strerror) multi_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;

  // Opens `soname` and resolves every entry point; the library stays loaded
  // for the life of the process. Does not call `global_init`. The error text
  // names the library and what is wrong with it.
  static std::expected<CurlLibrary, std::string> load(const char* soname);
};

// The process-wide libcurl ("libcurl.so.4"), loaded and globally initialised
// by the first caller; later callers get the same table or the same error.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace talvoren::support
