// Adding the platform tables to a configuration file that may already hold
// some. TOML forbids defining a table twice, and the loader rejects a whole
// file that does, so the tables this run sets replace their old selves and
// a `[platform]` header is never written a second time.
#include <fmt/format.h>
#include <toml++/toml.h>

#include <system_error>
#include <vector>

#include "core/config_loader.hpp"
#include "core/toml_nesting.hpp"
#include "support/os_error.hpp"
#include "support/read_file.hpp"
#include "support/text.hpp"
#include "tui/config_file.hpp"
#include "tui/platform_wizard.hpp"

namespace talvoren::tui {
namespace {

namespace fs = std::filesystem;

struct TableHeader {
  std::size_t line_begin = 0;     // offset of the first byte of the header's line
  std::vector<std::string> name;  // the dotted key, unquoted
  bool array = false;             // [[...]]
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The offset just past the string that opens at `at` (a quote), any of the
// four TOML string forms; the text's end when it never closes.
std::size_t skip_string(std::string_view text, std::size_t at) {
  const char quote = text[at];
  const bool basic = quote == '"';
  const std::string triple(3, quote);
  const bool multi_line = text.substr(at, 3) == triple;
  std::size_t i = at + (multi_line ? 3 : 1);
  while (i < text.size()) {
    const char c = text[i];
    if (basic && c == '\\') {
      i += 2;
      continue;
    }
    if (!multi_line && c == '\n') return i;  // unterminated: let the parser say so
    if (multi_line && text.substr(i, 3) == triple) {
      i += 3;
      // Up to two quotes right before the closing three belong to the content.
      for (int extra = 0; extra < 2 && i < text.size() && text[i] == quote; ++extra) ++i;
      return i;
    }
    if (!multi_line && c == quote) return i + 1;
    ++i;
  }
  return text.size();
}

// The parts of a dotted key such as ` platform . "telegram" `.
std::vector<std::string> split_key(std::string_view key) {
  std::vector<std::string> parts(1);
  std::size_t i = 0;
  while (i < key.size()) {
    const char c = key[i];
    if (c == '"' || c == '\'') {
      const std::size_t end = skip_string(key, i);
      const std::string_view inner = key.substr(i + 1, end > i + 1 ? end - i - 2 : 0);
      if (c == '\'') {
        parts.back() += inner;
      } else {
        for (std::size_t j = 0; j < inner.size(); ++j) {
          if (inner[j] == '\\' && j + 1 < inner.size()) ++j;
          parts.back() += inner[j];
        }
      }
      i = end;
    } else if (c == '.') {
      parts.emplace_back();
      ++i;
    } else {
      if (!is_blank(c)) parts.back() += c;
      ++i;
    }
  }
  return parts;
}

// Reads the header whose "[" is at `at`; returns the offset of its line's end.
std::size_t read_header(std::string_view text, std::size_t at, TableHeader& header) {
  header.array = text.substr(at, 2) == "[[";
  std::size_t i = at + (header.array ? 2 : 1);
  const std::size_t key_begin = i;
  while (i < text.size() && text[i] != ']' && text[i] != '\n') {
    i = (text[i] == '"' || text[i] == '\'') ? skip_string(text, i) : i + 1;
  }
  header.name = split_key(text.substr(key_begin, i - key_begin));
  const std::size_t end = text.find('\n', i);
  return end == std::string_view::npos ? text.size() : end;
}

// Every table header of a TOML text, in order. Values are stepped over with
// their strings, comments and multi-line arrays, so that a "[" inside one is
// never taken for a header. A malformed text may hide headers from this scan;
// the result is checked by the real parser before it is written.
std::vector<TableHeader> table_headers(std::string_view text) {
  std::vector<TableHeader> headers;
  // A byte-order mark (an editor's choice) stands before the first line's
  // header; the parser skips it too.
  const std::size_t first_line = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  std::size_t i = first_line;
  int depth = 0;                // open brackets and braces inside a value
  bool statement_start = true;  // at the start of a line outside any value
  while (i < text.size()) {
    const char c = text[i];
    if (statement_start && depth == 0) {
      if (is_blank(c) || c == '\r' || c == '\n') {
        ++i;
        continue;
      }
      if (c == '[') {
        const std::size_t line_end = text.rfind('\n', i);
        TableHeader header;
        header.line_begin = line_end == std::string_view::npos ? first_line : line_end + 1;
        i = read_header(text, i, header);
        headers.push_back(std::move(header));
        continue;
      }
      statement_start = false;
    }
    switch (c) {
      case '\n':
        if (depth == 0) statement_start = true;
        ++i;
        break;
      case '#': {
        const std::size_t end = text.find('\n', i);
        i = end == std::string_view::npos ? text.size() : end;
        break;
      }
      case '"':
      case '\'':
        i = skip_string(text, i);
        break;
      case '[':
      case '{':
        ++depth;
        ++i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        ++i;
        break;
      default:
        ++i;
    }
  }
  return headers;
}

bool names(const TableHeader& header, std::initializer_list<std::string_view> key) {
  return !header.array &&
         std::equal(header.name.begin(), header.name.end(), key.begin(), key.end());
}

// Nothing when `text` parses as the loader parses it, else why not.
std::optional<std::string> toml_problem(std::string_view text) {
  if (auto deep = core::toml_nesting_over(text)) {
    return fmt::format("line {}: nested too deeply", deep->line);
  }
  try {
    (void)toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fmt::format("line {}: {}", e.source().begin.line, e.description());
  }
  return std::nullopt;
}

}  // namespace

std::string platform_block(const PlatformConfig& config, bool with_header) {
  std::string block = with_header ? "\n[platform]\n" : "\n";
  if (config.telegram_token) {
    block +=
        fmt::format("[platform.telegram]\nbot_token = {}\n\n", toml_quoted(*config.telegram_token));
  }
  if (config.discord_token) {
    block +=
        fmt::format("[platform.discord]\nbot_token = {}\n", toml_quoted(*config.discord_token));
    if (config.discord_guild_id)
      block += fmt::format("guild_id = {}\n\n", *config.discord_guild_id);
  }
  return block;
}

std::expected<std::string, std::string> add_platform_tables(std::string_view existing,
                                                            const PlatformConfig& config) {
  const auto headers = table_headers(existing);
  bool has_platform = false;
  std::string kept;
  std::size_t copied_to = 0;
  for (std::size_t h = 0; h < headers.size(); ++h) {
    const TableHeader& header = headers[h];
    has_platform = has_platform || names(header, {"platform"});
    const bool replaced = (config.telegram_token && names(header, {"platform", "telegram"})) ||
                          (config.discord_token && names(header, {"platform", "discord"}));
    if (!replaced) continue;
    const std::size_t end = h + 1 < headers.size() ? headers[h + 1].line_begin : existing.size();
    kept += existing.substr(copied_to, header.line_begin - copied_to);
    copied_to = end;
  }
  kept += existing.substr(copied_to);

  std::string updated = std::string(support::trim(kept)) + platform_block(config, !has_platform);
  if (auto problem = toml_problem(updated); problem && !toml_problem(existing)) {
    return std::unexpected(
        fmt::format("the platform tables cannot be added: the file would not be valid TOML ({}); "
                    "it was left unchanged",
                    *problem));
  }
  return updated;
}

std::expected<fs::path, std::string> write_platform_config(const PlatformConfig& config) {
  const fs::path dir = config_directory();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(support::os_error_text(ec));
  const fs::path path = dir / "config.toml";

  std::string existing;
  // A file whose metadata cannot be read counts as absent.
  if (fs::exists(fs::status(path, ec))) {
    auto text = support::read_utf8_file(path, core::kMaxConfigFileBytes);
    if (!text) return std::unexpected(core::config_read_error_text(text.error()));
    existing = std::move(*text);
  }
  auto updated = add_platform_tables(existing, config);
  if (!updated) return std::unexpected(updated.error());
  if (auto written = replace_file_privately(path, *updated); !written) {
    return std::unexpected(written.error());
  }
  return path;
}

}  // namespace talvoren::tui
