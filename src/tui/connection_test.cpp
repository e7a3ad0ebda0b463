// Whether the configured provider answers at all: one GET of its model list.
#include "support/http.hpp"
#include "tui/setup.hpp"

namespace talvoren::tui {
namespace {

// A native Ollama server has no "/models"; its OpenAI-style side (under
// "/v1") does.
std::string probe_path(const ProviderConfig& config, std::string_view base) {
  if (config.kind == ProviderKind::Ollama && !base.ends_with("/v1")) return "/api/tags";
  return "/models";
}

}  // namespace

bool test_provider_connection(const ProviderConfig& config, std::chrono::milliseconds timeout) {
  if (config.api_key.empty() && config.kind != ProviderKind::Ollama) return false;
  std::string_view base = config.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);

  const support::HttpClient client(support::HttpClientOptions{.timeout = timeout});
  support::HttpRequest request;
  request.url = std::string(base) + probe_path(config, base);
  if (!config.api_key.empty()) request.bearer_auth(config.api_key);
  // Only the status matters: the body is never read, and dropping the stream
  // ends the transfer.
  const auto response = client.open_stream(request);
  if (!response) return false;
  const int status = response->status();
  return support::is_success_status(status) || status == 401 || status == 403;
}

}  // namespace talvoren::tui
