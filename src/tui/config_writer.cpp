// The flat configuration file that `setup` writes, built by hand so that its
// keys keep the order the loader's users know.
#include <fmt/format.h>

#include <system_error>

#include "support/os_error.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "tui/config_file.hpp"
#include "tui/setup.hpp"

namespace talvoren::tui {
namespace {

namespace fs = std::filesystem;

// `which` prints one path; anything far longer is not one.
constexpr std::size_t kWhichOutputCap = 64 * 1024;

}  // namespace

// Asks `which` for npx and takes the first line of its output, without a trailing carriage return
// and trimmed. A failed run, a nonzero exit or an empty line gives nothing.
std::optional<std::string> find_npx() {
  support::ProcessSpec which;
  which.argv = {"which", "npx"};
  which.stdout_spec.cap = kWhichOutputCap;
  which.stderr_spec.cap = kWhichOutputCap;
  auto result = support::run_process(which);
  if (!result || result->exit_code != 0) return std::nullopt;
  const std::string text = support::lossy_utf8(result->stdout_bytes);
  std::string_view first = text;
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  first = support::trim(first);
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

SerializedConfig SerializedConfig::from(const ProviderConfig& config) {
  SerializedConfig out;
  // The kind is stored as its preset's id string.
  out.provider = SerializedProvider{std::string(preset_of(config.kind).id),
                                    config.base_url,
                                    config.api_key,
                                    config.model,
                                    config.temperature,
                                    config.max_tokens,
                                    config.merge_system,
                                    config.no_tools};
  // The browser section is filled only when npx is found, and each call runs `which` again.
  if (auto npx = find_npx()) out.browser = SerializedBrowser{std::move(*npx)};
  return out;
}

std::string SerializedConfig::to_toml() const {
  // Strings go through toml_quoted, and fmt prints the booleans as true or false.
  std::string text = fmt::format(
      "[provider]\n"
      "kind = {}\n"
      "base_url = {}\n"
      "api_key = {}\n"
      "model = {}\n"
      "temperature = {}\n"
      "max_tokens = {}\n"
      "merge_system = {}\n"
      "no_tools = {}\n"
      "\n"
      "[agent]\n"
      "name = {}\n",
      toml_quoted(provider.kind), toml_quoted(provider.base_url), toml_quoted(provider.api_key),
      toml_quoted(provider.model), temperature_toml(provider.temperature), provider.max_tokens,
      provider.merge_system, provider.no_tools, toml_quoted(agent.name));
  // The browser section is appended after [agent] only when a node path was found, so it is absent
  // rather than empty.
  if (browser)
    text += fmt::format("\n[browser]\nnode_path = {}\n", toml_quoted(browser->node_path));
  return text;
}

std::expected<fs::path, std::string> write_config_file(const ProviderConfig& config) {
  const fs::path dir = config_directory();
  std::error_code ec;
  // The whole directory chain must exist before the temporary file can be created in it.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(support::os_error_text(ec));
  const fs::path path = dir / "config.toml";
  // A failure in either step returns the operating system's message; success returns the written
  // path.
  auto written = replace_file_privately(path, SerializedConfig::from(config).to_toml());
  if (!written) return std::unexpected(written.error());
  return path;
}

}  // namespace talvoren::tui
