/*
 * Parses JSON with a callback that throws as soon as an array or object would open at depth
 * max_nesting, so deeper nesting is never built. Parser errors become text whose quote of the
 * bytes last read is cut back to whole UTF-8 characters.
 */
#include "support/bounded_json.hpp"

#include "support/text.hpp"

namespace talvoren::support {

namespace {

// Thrown from the parser's callback: the only way to stop it at once.
struct TooDeep {};

}  // namespace

std::expected<nlohmann::json, std::string> parse_bounded_json(std::string_view text,
                                                              int max_nesting) {
  using json = nlohmann::json;
  // `depth` is the number of containers already open around the event.
  const json::parser_callback_t guard = [max_nesting](int depth, json::parse_event_t event, json&) {
    // With max_nesting 2, "[[[" throws at the third '[': two containers are already open, so depth
    // is 2.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= max_nesting)
      throw TooDeep{};
    return true;
  };
  try {
    return json::parse(text, guard);
  } catch (const TooDeep&) {
    return std::unexpected(std::string("recursion limit exceeded"));
  } catch (const json::exception& e) {
    // The parser's messages can end with last read: '...'; the quote runs from after this mark up
    // to the final apostrophe.
    static constexpr std::string_view kMark = "last read: '";
    std::string message = e.what();
    const std::size_t mark = message.rfind(kMark);
    // Without that shape, the whole message is only made valid UTF-8.
    if (mark == std::string::npos || !message.ends_with('\''))
      return std::unexpected(lossy_utf8(message));
    const std::size_t start = mark + kMark.size();
    const std::size_t length = message.size() - 1 - start;
    return std::unexpected(whole_characters(std::move(message), start, length));
  }
}

std::string whole_characters(std::string message, std::size_t start, std::size_t length) {
  const std::string_view quote = std::string_view(message).substr(start, length);
  const std::size_t whole = complete_prefix(quote);
  // Erases the quote's bytes after its complete prefix while keeping the closing apostrophe;
  // lossy_utf8 then repairs anything invalid elsewhere in the message.
  message.erase(start + whole, quote.size() - whole);
  return lossy_utf8(message);
}

}  // namespace talvoren::support
