#include "support/url_scrub.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvoren::support {
namespace {

TEST(ScrubUrlsTest, CutsWhatAUrlMayCarry) {
  struct Case {
    const char* name;
    std::string text;
    std::string request_url;
    std::string scrubbed;
  };
  const std::string telegram = "https://api.telegram.org/bot123456:SECRET-token/getUpdates";
  const Case cases[] = {
      {"user info in an embedded URL",
       "Unsupported proxy scheme for 'bogus://user:SECRET@127.0.0.1:9/x'", "http://127.0.0.1/",
       "Unsupported proxy scheme for '<url>'"},
      {"user info without a scheme", "Unsupported proxy syntax in 'user:SECRET@bad host:9'",
       "http://127.0.0.1/", "Unsupported proxy syntax in '<userinfo>@bad host:9'"},
      {"the request's own user info", "login as user:SECRET@127.0.0.1 failed",
       "http://user:SECRET@127.0.0.1/", "login as <userinfo>@127.0.0.1 failed"},
      {"a token in the path", "Failed reading /bot123456:SECRET-token/getUpdates here", telegram,
       "Failed reading <path> here"},
      {"the path without its query", "at /bot123456:SECRET-token/getUpdates.",
       telegram + "?offset=7", "at <path>."},
      {"path and query", "at /v1/models?key=SECRET now", "http://h/v1/models?key=SECRET",
       "at <path> now"},
      {"the query alone", "bad ?key=SECRET&x=1", "http://h/v1?key=SECRET&x=1", "bad <query>"},
      {"a fragment", "no /p?q=SECRET#SECRET-part", "http://h/p?q=SECRET#SECRET-part", "no <path>"},
      {"path and query without the fragment", "no /p?q=SECRET.", "http://h/p?q=SECRET#part",
       "no <path>."},
      {"two embedded URLs", "Redirect from http://a/b?c=SECRET to HTTPS://d:1/SECRET failed",
       "http://h/", "Redirect from <url> to <url> failed"},
      {"URLs in quotes and brackets", "\"git+ssh://h/SECRET\" <http://h/SECRET>", "http://h/",
       "\"<url>\" <<url>>"},
      {"a URL ending the text", "see ftp://h/SECRET", "http://h/", "see <url>"},
      {"a scheme alone", "://SECRET", "http://h/", "<url>"},
      {"hosts and ports are kept",
       "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       "http://127.0.0.1:9/bot1:SECRET/x",
       "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"},
      {"a bare root path is kept", "HTTP/1.1 / 404", "http://h/", "HTTP/1.1 / 404"},
      {"a URL without a path", "Could not resolve host: h", "http://h",
       "Could not resolve host: h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string scrubbed = scrub_urls(c.text, c.request_url);
    EXPECT_EQ(scrubbed, c.scrubbed);
    EXPECT_EQ(scrubbed.find("SECRET"), std::string::npos);
  }
}

}  // namespace
}  // namespace talvoren::support
