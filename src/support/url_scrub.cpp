/*
 * Hides URLs and user info in an error text, then the path and query of the request URL.
 * scrub_urls runs the URL cut before the user-info cut, so a URL carrying user info becomes a
 * single "<url>" mark. The request URL's forms are then replaced longest first. Each search
 * resumes after the mark just inserted, so marks are never scanned again.
 */
#include "support/url_scrub.hpp"

#include <cctype>

namespace talvoren::support {
namespace {

// Characters that end a URL written inside a message.
constexpr std::string_view kDelimiters = " \t\r\n'\"<>";

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // An empty `what` would match at every position and never end the loop.
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

void cut_embedded_urls(std::string& text) {
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at)) {
    std::size_t begin = at;
    while (begin > 0 && is_scheme_char(text[begin - 1])) --begin;
    std::size_t end = text.find_first_of(kDelimiters, at);
    if (end == std::string::npos) end = text.size();
    text.replace(begin, end - begin, "<url>");
    at = begin + 5;
  }
}

// A proxy may be given without a scheme ("name:password@host:port"), and
// curl quotes it whole when it cannot use it.
void cut_user_info(std::string& text) {
  static constexpr std::string_view kMark = "<userinfo>";
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    std::size_t begin = at;
    while (begin > 0 && kDelimiters.find(text[begin - 1]) == std::string_view::npos &&
           text[begin - 1] != '@')
      --begin;
    // An "@" right after a delimiter or another "@" has nothing before it to hide.
    if (begin == at) continue;
    text.replace(begin, at - begin, kMark);
    at = begin + kMark.size();
  }
}

}  // namespace

std::string scrub_urls(std::string text, std::string_view request_url) {
  cut_embedded_urls(text);
  cut_user_info(text);
  const std::size_t scheme = request_url.find("://");
  const std::string_view after_scheme =
      scheme == std::string_view::npos ? request_url : request_url.substr(scheme + 3);
  const std::size_t start = after_scheme.find_first_of("/?#");
  if (start == std::string_view::npos) return text;
  // The longest form first, so that a path followed by its query becomes one mark.
  const std::string_view rest = after_scheme.substr(start);
  const std::string_view path_and_query = rest.substr(0, rest.find('#'));
  const std::size_t question = path_and_query.find('?');
  const std::string_view path = path_and_query.substr(0, question);
  if (rest.size() > 1) replace_all(text, rest, "<path>");
  if (path_and_query.size() > 1) replace_all(text, path_and_query, "<path>");
  if (path.size() > 1) replace_all(text, path, "<path>");
  if (question != std::string_view::npos && question + 1 < path_and_query.size())
    replace_all(text, path_and_query.substr(question), "<query>");
  return text;
}

}  // namespace talvoren::support
