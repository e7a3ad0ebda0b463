#include "browser/daemon_response.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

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
    {"data", false, [](Reading& reading) { return into(reading.reply.data, reading.data_cost); }},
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

std::string position_text(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  const std::string_view read = text.substr(0, consumed);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const auto last_break = read.rfind('\n');
  const std::size_t column =
      last_break == std::string_view::npos ? consumed : consumed - last_break - 1;
  return fmt::format("at line {} column {}", line, column);
}

}  // namespace

std::expected<DaemonResponse, BrowserError> DaemonResponse::parse(std::string_view line) {
  const std::string_view payload = support::trim(line);
  Reading reading{{}, {std::max(kDataCostPerByte * payload.size(), kMinDataCost)}};
  auto read = support::json::read(payload, into(reading, kReply));
  if (read) return std::move(reading.reply);
  // The reader's message may quote the payload at any length.
  return std::unexpected(BrowserError::daemon(
      fmt::format("Parse: {} {} — payload: {}",
                  support::quote_peer_text(reader_message(std::move(read.error().message))),
                  position_text(payload, read.error().offset), support::quote_peer_text(payload))));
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
