#include "support/bounded_json.hpp"

#include "support/text.hpp"

namespace talvoren::support {

namespace {

// Thrown from the parser's callback: the only way to stop it at once.
struct TooDeep {};

// The parser's message ends with what it last read ("last read: '…'"), cut
// where it stopped, which may be inside a character: a text that is not
// UTF-8 is refused where it is shown (a chat API refuses the whole message).
// The excerpt ends on the last whole character instead.
std::string whole_characters(std::string message) {
  static constexpr std::string_view kMark = "last read: '";
  const std::size_t mark = message.rfind(kMark);
  if (mark == std::string::npos || !message.ends_with('\'')) return lossy_utf8(message);
  const std::size_t start = mark + kMark.size();
  const std::string_view excerpt =
      std::string_view(message).substr(start, message.size() - 1 - start);
  const std::size_t whole = complete_prefix(excerpt);
  message.erase(start + whole, excerpt.size() - whole);
  return lossy_utf8(message);
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_bounded_json(std::string_view text,
                                                              int max_nesting) {
  using json = nlohmann::json;
  // `depth` is the number of containers already open around the event.
  const json::parser_callback_t guard = [max_nesting](int depth, json::parse_event_t event, json&) {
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
    return std::unexpected(whole_characters(e.what()));
  }
}

}  // namespace talvoren::support
