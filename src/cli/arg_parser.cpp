/*
 * Matches an argument list against a tree of command definitions, one command level at a time.
 * `parse_arguments` starts a `Parser` on a chain holding only the root. `Parser::parse` reads
 * `--`, long options, short options, subcommand words and positionals in turn. On a subcommand
 * word it first completes the current level from the environment and defaults, then recurses on
 * the remaining arguments with the chain extended, and nests the result as `Match::sub`. Help,
 * version and every error end the parse as a `ParseExit`, whose texts are rendered from the chain
 * so that usage lines name the whole command path.
 */
#include "cli/arg_parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "support/text.hpp"

namespace talvoren::cli {
namespace {

// Describes the `help` pseudo-subcommand that every command with subcommands lists last.
constexpr std::string_view kHelpCommandText =
    "Print this message or the help of the given subcommand(s)";

// For example, long name "port" and value name "PORT" give "--port <PORT>". It is used both in
// help rows and in error messages.
std::string option_spec(const OptionDef& option) {
  return fmt::format("--{} <{}>", option.long_name, option.value_name);
}

// A required positional renders as "<NAME>" and an optional one as "[NAME]".
std::string positional_spec(const PositionalDef& positional) {
  return positional.required ? fmt::format("<{}>", positional.value_name)
                             : fmt::format("[{}]", positional.value_name);
}

// The commands from the root down to the one being parsed.
using Chain = std::vector<const CommandDef*>;

// chain[0] is the root, which the program name stands for, so names start at index 1. Only the
// last command's own options and positionals appear. For example, a chain of root, "memory" and
// "export" with program "talvoren" gives "talvoren memory export <PATH>".
std::string usage(const std::string& program, const Chain& chain) {
  std::string out = program;
  for (std::size_t i = 1; i < chain.size(); ++i) {
    out += ' ';
    out += chain[i]->name;
  }
  const CommandDef& def = *chain.back();
  if (!def.options.empty()) out += " [OPTIONS]";
  for (const auto& positional : def.positionals) {
    out += ' ';
    out += positional_spec(positional);
  }
  if (!def.subcommands.empty()) out += def.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

// Every parse error exits with status 2 on stderr and carries the usage line of the command being
// parsed.
ParseExit error_exit(const std::string& program, const Chain& chain, const std::string& message) {
  return ParseExit{2, OutStream::Stderr,
                   fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n",
                               message, usage(program, chain))};
}

// Two-column rows, the second column aligned across the rows given.
void append_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows,
                 std::size_t width) {
  // `width` must be at least each left cell's size, or the padding count wraps around. Callers
  // pass the widest left cell, which puts the second column two spaces after it. With width 6,
  // "run" gets 5 spaces. A row with empty right text gets no padding.
  for (const auto& [left, right] : rows) {
    std::string line = "  " + left;
    if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
    out += line + "\n";
  }
}

// Lays out the about text, the usage line, then the Commands, Arguments and Options sections.
std::string help_text(const std::string& program, const Chain& chain, const Environment& env) {
  const CommandDef& def = *chain.back();
  std::string out;
  if (!def.about.empty()) out += def.about + "\n\n";
  out += "Usage: " + usage(program, chain) + "\n";

  if (!def.subcommands.empty()) {
    std::vector<std::pair<std::string, std::string>> rows;
    // `help` is not in `subcommands`; it is appended here and handled by `parse` as a word of its
    // own.
    for (const auto& sub : def.subcommands) rows.emplace_back(sub.name, sub.about);
    rows.emplace_back("help", kHelpCommandText);
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    out += "\nCommands:\n";
    append_rows(out, rows, width);
  }

  std::vector<std::pair<std::string, std::string>> arguments, options;
  // Shows the variable's current value from `env`, or nothing after '=' when it is unset. For
  // example, an unset log variable with default "info" gives " [env: TALVOREN_LOG=] [default:
  // info]".
  auto extras = [&](const std::string& env_name, const std::optional<std::string>& default_value) {
    std::string text;
    if (!env_name.empty()) {
      auto it = env.find(env_name);
      text += fmt::format(" [env: {}={}]", env_name, it == env.end() ? "" : it->second);
    }
    if (default_value) text += fmt::format(" [default: {}]", *default_value);
    return text;
  };
  for (const auto& positional : def.positionals) {
    std::string right = positional.help + extras("", positional.default_value);
    // With no help text, the suffix would start with a space. Stripping it keeps the right column
    // flush, and lets a positional without help or default produce an empty right cell.
    if (!right.empty() && right.front() == ' ') right.erase(0, 1);
    arguments.emplace_back(positional_spec(positional), right);
  }
  for (const auto& option : def.options) {
    // Options without a short name get four spaces in place of "-c, " so their long forms line up.
    const std::string left = option.short_name
                                 ? fmt::format("-{}, {}", option.short_name, option_spec(option))
                                 : "    " + option_spec(option);
    options.emplace_back(left, option.help + extras(option.env, option.default_value));
  }
  // -h/--help is always listed; -V/--version only where the command has a version.
  options.emplace_back("-h, --help", "Print help");
  if (def.version) options.emplace_back("-V, --version", "Print version");

  // One width is shared by the Arguments and Options sections, so both second columns align.
  std::size_t width = 0;
  for (const auto* rows : {&arguments, &options})
    for (const auto& row : *rows) width = std::max(width, row.first.size());
  if (!arguments.empty()) {
    out += "\nArguments:\n";
    append_rows(out, arguments, width);
  }
  // Options is never empty, because the help row is always present.
  out += "\nOptions:\n";
  append_rows(out, options, width);
  return out;
}

}  // namespace

// An optional sign and decimal digits, as a signed 64-bit number, then the
// range. The sign is one character: "+-0" is no number, though `from_chars`
// alone would read the "-0" after the "+".
std::expected<std::uint16_t, std::string> read_port(std::string_view value) {
  // from_chars does not skip whitespace, so " 80" is also rejected further down.
  if (value.empty()) return std::unexpected("cannot parse integer from empty string");
  const char* first = value.data();
  const char* last = value.data() + value.size();
  // At most one '+' is skipped; `from_chars` itself accepts only a leading '-'.
  if (*first == '+') ++first;
  const auto invalid = [] { return std::unexpected("invalid digit found in string"); };
  // Rejects a lone "+" and a second sign after '+'.
  if (first == last || (first != value.data() && *first == '-')) return invalid();
  long long number = 0;
  // Reading into a signed 64-bit value lets "-1" and "70000" parse and reach the range check
  // below.
  const auto [end, ec] = std::from_chars(first, last, number);
  // The sign picks the message: "-99999999999999999999" is too small, and a 20-digit positive
  // number is too large.
  if (ec == std::errc::result_out_of_range)
    return std::unexpected(*first == '-' ? "number too small to fit in target type"
                                         : "number too large to fit in target type");
  // Trailing characters, as in "80x", leave `end` short of `last`.
  if (ec != std::errc() || end != last) return invalid();
  // "70000" yields "70000 is not in 0..=65535", while "-0" reads as 0 and is accepted.
  if (number < 0 || number > 65535)
    return std::unexpected(fmt::format("{} is not in 0..=65535", number));
  return static_cast<std::uint16_t>(number);
}

namespace {

// Checks a value against its type: the error message, or nothing.
std::optional<std::string> check_value(ValueType type, const std::string& value,
                                       const std::string& spec) {
  // Path values are checked only for emptiness; Port values reuse `read_port`, with its reason
  // appended to the message.
  switch (type) {
    case ValueType::Text:
      if (!support::is_valid_utf8(value)) return "invalid UTF-8 was detected";
      return std::nullopt;
    case ValueType::Path:
      if (value.empty())
        return fmt::format("a value is required for '{}' but none was supplied", spec);
      return std::nullopt;
    case ValueType::Port: {
      auto port = read_port(value);
      if (!port) return fmt::format("invalid value '{}' for '{}': {}", value, spec, port.error());
      return std::nullopt;
    }
  }
  // Reached only for a value outside the enumerators, which is then accepted.
  return std::nullopt;
}

// An argument that starts another option rather than giving a value.
bool looks_like_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// Holds references to the program name and environment, so both must outlive the parser;
// `parse_arguments` uses it as a temporary.
class Parser {
 public:
  Parser(const std::string& program, const Environment& env) : program_(program), env_(env) {}

  // `chain` is taken by value because a subcommand copies it, extends it and parses the remaining
  // arguments recursively.
  std::variant<Match, ParseExit> parse(Chain chain, std::span<const std::string> args) {
    const CommandDef& def = *chain.back();
    Match match{def.name, {}, nullptr};
    std::size_t next_positional = 0;
    // After "--", options are no longer recognized, so "-x" becomes a positional. A bare word
    // still goes to the subcommand branch at levels that have subcommands.
    bool only_positionals = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (!only_positionals && arg == "--") {
        only_positionals = true;
        continue;
      }
      if (!only_positionals && arg.starts_with("--")) {
        const std::size_t eq = arg.find('=');
        // For "--port=80", `eq` is 6, so the name is "port" and the value "80". Without '=', the
        // whole rest is the name.
        const std::string name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
        // --help is recognized at every level before option lookup. --version only where
        // `def.version` is set; elsewhere it is an unexpected argument.
        if (name == "help") return help_exit(chain);
        if (name == "version" && def.version) return version_exit(def);
        const OptionDef* option = find_long(def, name);
        if (!option) return unexpected(chain, eq == std::string::npos ? arg : arg.substr(0, eq));
        std::optional<std::string> value;
        if (eq != std::string::npos) value = arg.substr(eq + 1);
        if (auto exit = take_option(chain, *option, value, args, i, match)) return *exit;
        continue;
      }
      // Only the second character is the option letter; the rest is an attached value, so "-Pwork"
      // and "-P=work" both give "work". Any argument whose second character is 'h' asks for help.
      // A lone "-" is not an option, and a positional starting with '-' must follow "--".
      if (!only_positionals && looks_like_option(arg)) {
        const char letter = arg[1];
        if (letter == 'h') return help_exit(chain);
        if (letter == 'V' && def.version) return version_exit(def);
        const OptionDef* option = find_short(def, letter);
        if (!option) return unexpected(chain, std::string("-") + letter);
        std::optional<std::string> value;
        if (arg.size() > 2) value = arg.substr(arg[2] == '=' ? 3 : 2);
        if (auto exit = take_option(chain, *option, value, args, i, match)) return *exit;
        continue;
      }
      // At a level with subcommands, every bare word is taken as a subcommand name, so positionals
      // there are never read.
      if (!def.subcommands.empty()) {
        if (arg == "help") return help_command(chain, args.subspan(i + 1));
        const CommandDef* sub = find_sub(def, arg);
        if (!sub)
          return error_exit(program_, chain, fmt::format("unrecognized subcommand '{}'", arg));
        // The parent level is completed first, so its environment values and defaults are filled
        // in before descending. Every remaining argument belongs to the subcommand; a parent
        // option written after the subcommand word is unexpected there.
        if (auto exit = finish(chain, match, next_positional)) return *exit;
        Chain sub_chain = chain;
        sub_chain.push_back(sub);
        auto sub_match = parse(sub_chain, args.subspan(i + 1));
        if (auto* exit = std::get_if<ParseExit>(&sub_match)) return *exit;
        match.sub = std::make_shared<Match>(std::move(std::get<Match>(sub_match)));
        return match;
      }
      // A positional beyond the defined ones, such as a third word for a command with two, is
      // unexpected.
      if (next_positional >= def.positionals.size()) return unexpected(chain, arg);
      const PositionalDef& positional = def.positionals[next_positional++];
      if (auto message = check_value(positional.type, arg, positional_spec(positional)))
        return error_exit(program_, chain, *message);
      match.values[positional.id] = arg;
    }

    if (auto exit = finish(chain, match, next_positional)) return *exit;
    // Any error from `finish` takes precedence over the missing-subcommand help.
    if (def.subcommand_required)
      return ParseExit{2, OutStream::Stderr, help_text(program_, chain, env_)};
    return match;
  }

 private:
  ParseExit help_exit(const Chain& chain) const {
    return ParseExit{0, OutStream::Stdout, help_text(program_, chain, env_)};
  }

  static ParseExit version_exit(const CommandDef& def) {
    // A command named "talvoren" with version "2.0.0" prints "talvoren 2.0.0".
    return ParseExit{0, OutStream::Stdout, fmt::format("{} {}\n", def.name, *def.version)};
  }

  ParseExit unexpected(const Chain& chain, const std::string& arg) const {
    return error_exit(program_, chain, fmt::format("unexpected argument '{}' found", arg));
  }

  // `help [COMMAND]...`: the help of the command that the words name.
  std::variant<Match, ParseExit> help_command(Chain chain, std::span<const std::string> words) {
    // Each word descends one level from the last command reached, so "help memory export" shows
    // export's help. With no words, the current command's help is shown. `help` is not a
    // subcommand, so "help help" is an error.
    for (const auto& word : words) {
      const CommandDef* sub = find_sub(*chain.back(), word);
      if (!sub)
        return error_exit(program_, chain, fmt::format("unrecognized subcommand '{}'", word));
      chain.push_back(sub);
    }
    return help_exit(chain);
  }

  std::optional<ParseExit> take_option(const Chain& chain, const OptionDef& option,
                                       std::optional<std::string> value,
                                       std::span<const std::string> args, std::size_t& i,
                                       Match& match) const {
    const std::string spec = option_spec(option);
    if (!value) {
      // A missing value, or a next argument that looks like an option, is an error. For example,
      // "--port -1" reports no value rather than reading -1.
      if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
        return error_exit(program_, chain,
                          fmt::format("a value is required for '{}' but none was supplied", spec));
      // Advances the caller's index past the consumed value.
      value = args[++i];
    }
    // Ids are shared by the short and long forms, so "-P a --profile b" also counts as repeated.
    if (match.values.contains(option.id))
      return error_exit(program_, chain,
                        fmt::format("the argument '{}' cannot be used multiple times", spec));
    if (auto message = check_value(option.type, *value, spec))
      return error_exit(program_, chain, *message);
    match.values[option.id] = *value;
    return std::nullopt;
  }

  // Environment values, defaults and required positionals, once the
  // command's own arguments are read.
  std::optional<ParseExit> finish(const Chain& chain, Match& match,
                                  std::size_t given_positionals) const {
    const CommandDef& def = *chain.back();
    for (const auto& option : def.options) {
      // Precedence is: the command line, then the environment variable, then the default.
      if (match.values.contains(option.id)) continue;
      std::optional<std::string> value;
      if (!option.env.empty()) {
        if (auto it = env_.find(option.env); it != env_.end()) value = it->second;
      }
      if (!value) value = option.default_value;
      if (!value) continue;
      // Environment values and defaults pass the same type check. A malformed environment value
      // fails the parse like an argument would.
      if (auto message = check_value(option.type, *value, option_spec(option)))
        return error_exit(program_, chain, *message);
      match.values[option.id] = *value;
    }
    std::vector<std::string> missing;
    // Positionals fill in order, so only those from index `given_positionals` on are unset.
    // Required ones are reported, and optional ones take their default if they have one.
    for (std::size_t p = given_positionals; p < def.positionals.size(); ++p) {
      const PositionalDef& positional = def.positionals[p];
      if (positional.required)
        missing.push_back(positional_spec(positional));
      else if (positional.default_value)
        match.values[positional.id] = *positional.default_value;
    }
    if (!missing.empty()) {
      std::string message = "the following required arguments were not provided:";
      // All missing positionals are listed together, one per line.
      for (const auto& spec : missing) message += "\n  " + spec;
      return error_exit(program_, chain, message);
    }
    return std::nullopt;
  }

  // These lookups are linear; with duplicate names, the first definition listed wins.
  static const OptionDef* find_long(const CommandDef& def, const std::string& name) {
    for (const auto& option : def.options)
      if (option.long_name == name) return &option;
    return nullptr;
  }
  static const OptionDef* find_short(const CommandDef& def, char letter) {
    for (const auto& option : def.options)
      if (option.short_name && option.short_name == letter) return &option;
    return nullptr;
  }
  static const CommandDef* find_sub(const CommandDef& def, const std::string& name) {
    for (const auto& sub : def.subcommands)
      if (sub.name == name) return &sub;
    return nullptr;
  }

  const std::string& program_;
  const Environment& env_;
};

}  // namespace

std::variant<Match, ParseExit> parse_arguments(const CommandDef& root, const std::string& program,
                                               std::span<const std::string> args,
                                               const Environment& env) {
  // The chain starts at the root, whose name becomes `Match::name` of the outermost match.
  return Parser(program, env).parse(Chain{&root}, args);
}

std::string render_help(const CommandDef& root, const std::string& program,
                        std::span<const std::string> path, const Environment& env) {
  Chain chain{&root};
  for (const auto& name : path) {
    const CommandDef* current = chain.back();
    auto it = std::find_if(current->subcommands.begin(), current->subcommands.end(),
                           [&](const CommandDef& sub) { return sub.name == name; });
    // An unknown name stops the descent silently. {"memory", "bogus"} renders memory's help.
    if (it == current->subcommands.end()) break;
    chain.push_back(&*it);
  }
  return help_text(program, chain, env);
}

}  // namespace talvoren::cli
