/*
 * Each operation sends one daemon command through send_command and unwraps the reply in two
 * stages. A transport or parse failure from send_command is passed on unchanged, and so is a
 * daemon-reported failure or missing data from check_response. Only after both succeed are the
 * reply's data members read, and an absent or non-string member becomes empty text (or an absent
 * optional) rather than an error. type_text is the only operation that makes two exchanges, and
 * health turns every failure into fields instead of returning an error.
 */
#include <fmt/format.h>

#include "browser/client.hpp"
#include "browser/reply_data.hpp"
#include "support/log.hpp"

namespace talvoren::browser {
namespace {

using nlohmann::json;

// The member `key` of `data` when it is a JSON string, else the empty text.
std::string text_of(const json& data, std::string_view key) {
  if (!data.is_object()) return {};
  const auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Like text_of, but keeps an absent or non-string member apart from an empty string, so a caller
// can choose its own fallback.
std::optional<std::string> optional_text_of(const json& data, std::string_view key) {
  if (!data.is_object()) return std::nullopt;
  const auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The ref is inserted as given: "e12" becomes [ref="e12"], the selector form the daemon's click
// and fill commands receive.
std::string ref_selector(std::string_view ref) { return fmt::format("[ref=\"{}\"]", ref); }

}  // namespace

std::expected<NavigationResult, BrowserError> BrowserClient::navigate(std::string url) const {
  auto reply = send_command("navigate", [&](DaemonCommand& c) { c.url = url; });
  if (!reply) return std::unexpected(reply.error());
  auto data = check_response(std::move(*reply));
  if (!data) return std::unexpected(data.error());
  // When the data carries no string url, the url that was asked for is reported instead; a missing
  // title is empty text.
  return NavigationResult{optional_text_of(*data, data_member::kUrl).value_or(std::move(url)),
                          text_of(*data, data_member::kTitle)};
}

std::expected<NavigationResult, BrowserError> BrowserClient::search(std::string macro_name,
                                                                    std::string query) const {
  auto reply = send_command("navigate", [&](DaemonCommand& c) {
    c.macro_name = std::move(macro_name);
    c.query = std::move(query);
    // The daemon is told to wait 3000 milliseconds, a fixed value for every search.
    c.wait = 3000;
  });
  if (!reply) return std::unexpected(reply.error());
  auto data = check_response(std::move(*reply));
  if (!data) return std::unexpected(data.error());
  // No url was given by the caller here, so a missing url in the data leaves empty text rather
  // than a fallback.
  return NavigationResult{text_of(*data, data_member::kUrl), text_of(*data, data_member::kTitle)};
}

std::expected<PageSnapshot, BrowserError> BrowserClient::snapshot(bool interactive) const {
  auto reply = send_command("snapshot", [&](DaemonCommand& c) {
    c.interactive = interactive;
    // compact is set, not left absent, so the command's JSON always carries "compact":false.
    c.compact = false;
  });
  if (!reply) return std::unexpected(reply.error());
  auto data = check_response(std::move(*reply));
  if (!data) return std::unexpected(data.error());
  // Only the screenshot may be absent; the other three fields fall back to empty text.
  return PageSnapshot{text_of(*data, data_member::kSnapshot), text_of(*data, data_member::kUrl),
                      text_of(*data, data_member::kTitle),
                      optional_text_of(*data, data_member::kScreenshot)};
}

std::optional<PageSnapshot> BrowserClient::extract_optional_snapshot(const json& data) {
  auto snapshot = optional_text_of(data, data_member::kSnapshot);
  if (!snapshot) return std::nullopt;
  return PageSnapshot{std::move(*snapshot), text_of(data, data_member::kUrl),
                      text_of(data, data_member::kTitle), std::nullopt};
}

std::expected<std::optional<PageSnapshot>, BrowserError> BrowserClient::click(
    std::string_view ref) const {
  auto reply = send_command("click", [&](DaemonCommand& c) { c.selector = ref_selector(ref); });
  if (!reply) return std::unexpected(reply.error());
  auto data = check_response(std::move(*reply));
  if (!data) return std::unexpected(data.error());
  return extract_optional_snapshot(*data);
}

std::expected<std::optional<PageSnapshot>, BrowserError> BrowserClient::type_text(
    std::string_view ref, std::string text, bool press_enter) const {
  auto reply = send_command("fill", [&](DaemonCommand& c) {
    c.selector = ref_selector(ref);
    c.text = std::move(text);
  });
  if (!reply) return std::unexpected(reply.error());
  auto data = check_response(std::move(*reply));
  if (!data) return std::unexpected(data.error());
  // Enter is pressed only after the fill has succeeded. If the press fails, its error is returned
  // and the fill's snapshot is dropped, although the fill has already taken effect.
  if (press_enter) {
    if (auto pressed = press("Enter"); !pressed) return std::unexpected(pressed.error());
  }
  // The snapshot comes from the fill's reply, so it does not show the page after Enter was
  // pressed.
  return extract_optional_snapshot(*data);
}

std::expected<void, BrowserError> BrowserClient::press(std::string key) const {
  auto reply = send_command("press", [&](DaemonCommand& c) { c.text = std::move(key); });
  if (!reply) return std::unexpected(reply.error());
  // The reply must succeed and carry data, but its content is not read.
  if (auto data = check_response(std::move(*reply)); !data) return std::unexpected(data.error());
  return {};
}

std::expected<void, BrowserError> BrowserClient::scroll(std::string direction,
                                                        std::uint32_t amount) const {
  auto reply = send_command("scroll", [&](DaemonCommand& c) {
    c.direction = std::move(direction);
    c.amount = amount;
  });
  if (!reply) return std::unexpected(reply.error());
  if (auto data = check_response(std::move(*reply)); !data) return std::unexpected(data.error());
  return {};
}

namespace {

// back, forward and reload report the URL reached and never a title.
std::expected<NavigationResult, BrowserError> history_step(const BrowserClient& client,
                                                           std::string action) {
  // No fill function is given, so the command carries only its id and action.
  auto reply = client.send_command(std::move(action));
  if (!reply) return std::unexpected(reply.error());
  auto data = BrowserClient::check_response(std::move(*reply));
  if (!data) return std::unexpected(data.error());
  return NavigationResult{text_of(*data, data_member::kUrl), ""};
}

}  // namespace

std::expected<NavigationResult, BrowserError> BrowserClient::go_back() const {
  return history_step(*this, "back");
}
std::expected<NavigationResult, BrowserError> BrowserClient::go_forward() const {
  return history_step(*this, "forward");
}
std::expected<NavigationResult, BrowserError> BrowserClient::reload() const {
  return history_step(*this, "reload");
}

BrowserHealth BrowserClient::health() const {
  BrowserHealth health;
  std::error_code ignored;
  // A missing socket file, or a filesystem error while checking for it, returns the default health
  // without any attempt to connect.
  if (!std::filesystem::exists(transport.socket_path, ignored)) return health;

  auto reply = send_command("tab_list");
  if (!reply) {
    support::log::debug(kClientLogTarget, "Health check failed: {}", reply.error().display());
    return health;
  }
  // ok only needs a readable reply, even one that reports failure; browser_connected also needs
  // that reply to succeed.
  health.ok = true;
  auto data = check_response(std::move(*reply));
  if (!data) {
    support::log::warn(kClientLogTarget, "Health check daemon error: {}", data.error().display());
    return health;
  }
  health.browser_connected = true;
  // A client talks to one session's socket, so a successful reply counts as exactly one session.
  health.active_sessions = 1;
  if (data->is_object()) {
    const auto tabs = data->find(data_member::kTabs);
    // active_tabs counts the entries of a tabs array and stays 0 when there is none.
    if (tabs != data->end() && tabs->is_array())
      health.active_tabs = static_cast<std::uint32_t>(tabs->size());
  }
  return health;
}

}  // namespace talvoren::browser
