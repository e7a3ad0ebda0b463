// A small command-line parser: a tree of commands with options, positionals
// and subcommands, described as data, matched against an argument list. It
// writes the help, usage and error texts itself and never touches the
// process: the outcome of a request for help or the version, or of an error,
// is returned as an exit (status, stream, text) for the caller to carry out.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvoren::cli {

// text: valid UTF-8; path: any bytes but not empty; port: 0..=65535 in decimal.
enum class ValueType { Text, Path, Port };

struct OptionDef {
  std::string id;
  char short_name = 0;  // 0: none
  std::string long_name;
  std::string value_name;
  std::string help;
  ValueType type = ValueType::Text;
  std::optional<std::string> default_value;
  std::string env;  // environment variable read when the option is absent; "" for none
};

struct PositionalDef {
  std::string id;
  std::string value_name;
  std::string help;
  ValueType type = ValueType::Text;
  bool required = false;
  std::optional<std::string> default_value;
};

struct CommandDef {
  std::string name;
  std::string about;
  std::optional<std::string> version;  // adds -V/--version
  std::vector<OptionDef> options;
  std::vector<PositionalDef> positionals;
  std::vector<CommandDef> subcommands;  // adds a `help` subcommand when not empty
  bool subcommand_required = false;     // given none, its help goes to stderr, status 2
};

// What one command level matched: every value by id (defaults and
// environment values included), and the subcommand's own match.
struct Match {
  std::string name;
  std::map<std::string, std::string> values;
  std::shared_ptr<Match> sub;

  const std::string* value(const std::string& id) const {
    auto it = values.find(id);
    return it == values.end() ? nullptr : &it->second;
  }
};

enum class OutStream { Stdout, Stderr };

struct ParseExit {
  int code = 0;
  OutStream stream = OutStream::Stdout;
  std::string text;
  friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

using Environment = std::map<std::string, std::string>;

// `args` are the arguments after the program's name; `program` is the name
// that usage lines show.
std::variant<Match, ParseExit> parse_arguments(const CommandDef& root, const std::string& program,
                                               std::span<const std::string> args,
                                               const Environment& env);

// A port number as the parser reads one, or why the text is none
// ("invalid digit found in string", ...).
std::expected<std::uint16_t, std::string> read_port(std::string_view value);

// The help text of the command reached by `path` (names below the root).
std::string render_help(const CommandDef& root, const std::string& program,
                        std::span<const std::string> path, const Environment& env);

}  // namespace talvoren::cli
