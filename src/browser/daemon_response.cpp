#include "browser/daemon_response.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>

#include "browser/reply_data.hpp"
#include "support/peer_text.hpp"
#include "support/record_reader.hpp"
#include "support/text.hpp"

namespace talvoren::browser {
namespace {

using nlohmann::json;
using support::json::Field;
using support::json::into;
using support::json::RecordSpec;

// The data is kept as the JSON library's tree, which costs many times its
// text for small values: it may cost this many times the reply line, and
// always this much, so that a real reply never comes near the bound.
constexpr std::size_t kDataCostPerByte = 4;
constexpr std::size_t kMinDataCost = std::size_t{4} << 20;

// The reply being read, and what its data may still cost.
struct Reading {
  DaemonResponse reply;
  support::json::JsonBudget data_cost;
};

constexpr Field<Reading> kReplyFields[] = {
    {"id", true, [](Reading& reading) { return into(reading.reply.id); }},
    {"success", true, [](Reading& reading) { return into(reading.reply.success); }},
    {"data", false,
     [](Reading& reading) { return into_reply_data(reading.reply.data, reading.data_cost); }},
    {"error", false, [](Reading& reading) { return into(reading.reply.error); }},
};
constexpr RecordSpec<Reading> kReply{"DaemonResponse", kReplyFields};

// The parser's own text is "parse error at line 1, column 2: <what went
// wrong>"; the position is added back in our own form.
std::string reader_message(std::string message) {
  if (!message.starts_with("parse error at line ")) return message;
  const auto colon = message.find(": ", message.find("column "));
  return colon == std::string::npos ? message : message.substr(colon + 2);
}

Reading start_reading(std::size_t payload_size) {
  return {{}, {std::max(kDataCostPerByte * payload_size, kMinDataCost)}};
}

// The reader's message may quote the payload at any length. A line holds no
// line end, so where reading stopped is a column alone.
BrowserError parse_error(const std::string& message, std::size_t column,
                         std::string_view payload_quote) {
  const std::string reader = support::quote_peer_text(reader_message(message));
  return BrowserError::daemon(
      fmt::format("Parse: {} at line 1 column {} — payload: {}", reader, column, payload_quote));
}

// Trims the chunks of a line as `support::trim` trims the line: each chunk
// ends on a whole character, so white space never spans two of them.
void trim_chunks(std::deque<support::MappedText>& chunks) {
  while (!chunks.empty()) {
    support::MappedText& first = chunks.front();
    first.erase(0, first.size() - support::trim_start(first).size());
    if (!first.empty()) break;
    chunks.pop_front();
  }
  while (!chunks.empty()) {
    support::MappedText& last = chunks.back();
    last.resize(support::trim_end(last).size());
    if (!last.empty()) break;
    chunks.pop_back();
  }
}

}  // namespace

std::expected<DaemonResponse, BrowserError> DaemonResponse::parse(std::string_view line) {
  std::deque<support::MappedText> chunks;
  chunks.emplace_back(line);
  return parse_chunks(std::move(chunks));
}

std::expected<DaemonResponse, BrowserError> DaemonResponse::parse_chunks(
    std::deque<support::MappedText> chunks) {
  trim_chunks(chunks);
  std::size_t size = 0;
  std::string start;
  for (const support::MappedText& chunk : chunks) {
    size += chunk.size();
    if (start.size() < support::kMaxQuotedStartBytes)
      start.append(std::string_view(chunk).substr(0, support::kMaxQuotedStartBytes - start.size()));
  }
  Reading reading = start_reading(size);
  auto read = support::json::read_chunks(std::move(chunks), into(reading, kReply));
  if (read) return std::move(reading.reply);
  return std::unexpected(parse_error(read.error().message, std::min(read.error().offset, size),
                                     support::quote_peer_text_start(start, size)));
}

std::string DaemonResponse::debug_text() const {
  const auto dump = [](const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  return fmt::format("DaemonResponse {{ id: {}, success: {}, data: {}, error: {} }}",
                     dump(json(id)), success, data ? dump(*data) : "absent",
                     error ? dump(json(*error)) : "absent");
}

}  // namespace talvoren::browser
