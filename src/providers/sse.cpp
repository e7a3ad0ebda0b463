#include "providers/sse.hpp"

#include <optional>

#include "support/text.hpp"

namespace talvoren::providers {

namespace {

constexpr std::string_view kDataPrefix = "data: ";

std::optional<StreamEvent> classify(std::string_view line) {
  if (line.starts_with(kDataPrefix)) {
    std::string_view payload = line.substr(kDataPrefix.size());
    if (payload == "[DONE]") return stream_event::Done{};
    return stream_event::Data{std::string(payload)};
  }
  std::string_view trimmed = support::trim(line);
  if (trimmed.empty() || trimmed.starts_with(':')) return std::nullopt;
  if (trimmed.starts_with("event:") || trimmed.starts_with("id:") || trimmed.starts_with("retry:"))
    return std::nullopt;
  if (trimmed.find("error") != std::string_view::npos)
    return stream_event::Error{std::string(line)};
  return std::nullopt;
}

}  // namespace

std::vector<StreamEvent> SseParser::feed_chunk(std::string_view text) {
  std::vector<StreamEvent> events;
  std::size_t offset = 0;
  for (;;) {
    std::size_t newline = text.find('\n', offset);
    if (newline == std::string_view::npos) break;
    if (auto event = classify(text.substr(offset, newline - offset)))
      events.push_back(std::move(*event));
    offset = newline + 1;
  }
  consumed_ = offset;
  return events;
}

std::vector<StreamEvent> SseBuffer::push(std::string_view bytes) {
  bool completes_a_line = bytes.find('\n') != std::string_view::npos;
  pending_ += bytes;
  if (!completes_a_line) return {};
  // A newline byte never occurs inside a multi-byte character, so decoding up
  // to the last one gives exactly the complete lines, and the bytes to drop
  // are counted here, never in the decoded (possibly longer) text.
  std::size_t lines_end = pending_.rfind('\n') + 1;
  auto events =
      parser_.feed_chunk(support::lossy_utf8(std::string_view(pending_).substr(0, lines_end)));
  pending_.erase(0, lines_end);
  return events;
}

}  // namespace talvoren::providers
