/*
 * Checks that http_status_error formats "HTTP <code> <reason>: <body>", with the standard reason
 * phrase for known codes and "<unknown status code>" for codes such as 299 and 599. With an empty
 * body it still ends in ": ".
 */
#include "platform/http_status.hpp"

#include <gtest/gtest.h>

namespace talvoren::platform {
namespace {

TEST(HttpStatus, ReasonPhrasesOrUnknown) {
  const std::pair<int, const char*> cases[] = {
      {200, "HTTP 200 OK: body"},
      {400, "HTTP 400 Bad Request: body"},
      {403, "HTTP 403 Forbidden: body"},
      {429, "HTTP 429 Too Many Requests: body"},
      {502, "HTTP 502 Bad Gateway: body"},
      {511, "HTTP 511 Network Authentication Required: body"},
      {599, "HTTP 599 <unknown status code>: body"},
      {299, "HTTP 299 <unknown status code>: body"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(http_status_error(status, "body"), text);
  EXPECT_EQ(http_status_error(404, ""), "HTTP 404 Not Found: ");
}

}  // namespace
}  // namespace talvoren::platform
