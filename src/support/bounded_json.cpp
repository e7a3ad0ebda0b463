#include "support/bounded_json.hpp"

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
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace talvoren::support
