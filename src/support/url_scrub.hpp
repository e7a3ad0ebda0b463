// Cutting URLs out of a text that becomes an error message. curl's messages
// name hosts and ports, which may be shown, but one about a proxy or a
// redirect may carry a whole URL, and a URL may carry a secret: a password in
// its user info, a bot token in its path, a key in its query.
#pragma once

#include <string>
#include <string_view>

namespace talvoren::support {

// `text` with every URL-shaped run ("scheme://...") replaced by "<url>",
// every user info ("name:password@") by "<userinfo>@", and the path and the
// query of `request_url` wherever they appear by "<path>" and "<query>".
std::string scrub_urls(std::string text, std::string_view request_url);

}  // namespace talvoren::support
