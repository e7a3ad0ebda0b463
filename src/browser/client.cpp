#include "browser/client.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "support/dirs.hpp"
#include "support/log.hpp"
#include "support/peer_text.hpp"
#include "support/text.hpp"
#include "support/unix_socket.hpp"

namespace talvoren::browser {
namespace {

// Writing the command and half-closing have no bound of their own; the
// daemon reads a short line, so this only keeps the deadline arithmetic sane.
constexpr std::chrono::milliseconds kUnboundedWrite = std::chrono::hours(24 * 365);

// A page snapshot may take tens of megabytes: read in chunks of this size, its
// reply is let go chunk by chunk while it is parsed.
constexpr std::size_t kReplyChunkBytes = std::size_t{1} << 20;

using Kind = support::UnixStreamError::Kind;

}  // namespace

std::filesystem::path default_socket_path(std::string_view session) {
  const std::filesystem::path home = support::home_dir().value_or("/tmp");
  return home / ".camoufox-browser" / fmt::format("{}.sock", session);
}

bool check_daemon_socket(std::string_view session, std::chrono::milliseconds timeout) {
  const auto path = default_socket_path(session);
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return false;
  return support::UnixStream::connect(path, timeout).has_value();
}

BrowserClient::BrowserClient() : transport{"default", default_socket_path("default")} {}

BrowserClient BrowserClient::with_session(std::string session) const {
  BrowserClient client = *this;
  client.transport.socket_path = default_socket_path(session);
  client.transport.session = std::move(session);
  return client;
}

std::expected<DaemonResponse, BrowserError> BrowserClient::send_command(
    std::string action, const std::function<void(DaemonCommand&)>& fill) const {
  DaemonCommand command = DaemonCommand::create(std::move(action));
  if (fill) fill(command);
  return send_unix(command);
}

std::expected<DaemonResponse, BrowserError> BrowserClient::send_unix(
    const DaemonCommand& command) const {
  const std::string json = command.to_json();
  support::log::debug(kClientLogTarget, "camoufox IPC → {} (action={})", json, command.action);

  auto stream = support::UnixStream::connect(transport.socket_path, connect_timeout);
  if (!stream) {
    if (stream.error().kind() == Kind::Timeout)
      return std::unexpected(BrowserError::socket_not_found(transport.socket_path.string()));
    return std::unexpected(BrowserError::io(stream.error().text()));
  }
  if (auto written = stream->write_all(json + "\n", kUnboundedWrite); !written)
    return std::unexpected(BrowserError::io(written.error().text()));
  if (auto shut = stream->shutdown_write(); !shut)
    return std::unexpected(BrowserError::io(shut.error().text()));

  auto line = stream->read_line_chunks(timeout, kReplyChunkBytes);
  if (!line) {
    switch (line.error().kind()) {
      case Kind::Timeout:
        return std::unexpected(BrowserError::daemon("Response timeout"));
      case Kind::LineTooLong:
        return std::unexpected(BrowserError::daemon(fmt::format(
            "Response too long (over {} bytes without a line end)", support::kMaxLineBytes)));
      case Kind::Os:
        break;
    }
    return std::unexpected(BrowserError::io(line.error().text()));
  }
  if (line->empty()) return std::unexpected(BrowserError::daemon("Empty response"));
  if (!std::ranges::all_of(
          *line, [](const support::MappedText& chunk) { return support::is_valid_utf8(chunk); }))
    return std::unexpected(BrowserError::io("stream did not contain valid UTF-8"));

  auto reply = DaemonResponse::parse_chunks(std::move(*line));
  if (!reply) return std::unexpected(reply.error());
  // A snapshot reply is large; render it only when the line is shown, and
  // show no more of it than of any peer's text.
  if (support::log::enabled(support::log::Level::Debug, kClientLogTarget))
    support::log::debug(kClientLogTarget, "camoufox IPC ← {}",
                        support::quote_peer_text(reply->debug_text()));
  return reply;
}

std::expected<nlohmann::json, BrowserError> BrowserClient::check_response(DaemonResponse reply) {
  if (!reply.success)
    return std::unexpected(BrowserError::daemon(reply.error.value_or("Unknown error")));
  if (!reply.data) return std::unexpected(BrowserError::missing_data());
  return std::move(*reply.data);
}

}  // namespace talvoren::browser
