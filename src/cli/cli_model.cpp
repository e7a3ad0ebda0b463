/*
 * Defines TalVoren's command tree once and turns a parse result into the typed `Cli` record.
 * `parse_cli` takes the program name from argv[0] and parses the rest against `cli_command()`. A
 * `ParseExit` (help, version or error) is returned unchanged. A `Match` goes through `to_cli` and
 * `to_command`, which dispatch on subcommand and action names and build the matching `Commands`
 * alternative. A conversion failure is rendered as a parse error with the usage line of the
 * command its path names.
 */
#include "cli/cli_model.hpp"

#include <fmt/format.h>

#include <expected>

namespace talvoren::cli {
namespace {

// Formatted into the serve `--port` default and read back as a number in `to_command`.
constexpr std::uint16_t kDefaultPort = 8777;

// A leaf command with no version and no subcommands. Its parameters list positionals before
// options, but `CommandDef` stores options first, hence the swapped order in the aggregate.
CommandDef action(std::string name, std::string about, std::vector<PositionalDef> args = {},
                  std::vector<OptionDef> options = {}) {
  return CommandDef{std::move(name),
                    std::move(about),
                    std::nullopt,
                    std::move(options),
                    std::move(args),
                    {},
                    false};
}

// A group whose subcommand is required, so "talvoren skills" alone prints the group's help to
// stderr with status 2.
CommandDef with_actions(std::string name, std::string about, std::vector<CommandDef> actions) {
  return CommandDef{
      std::move(name), std::move(about), std::nullopt, {}, {}, std::move(actions), true};
}

// A required positional; its help text defaults to empty.
PositionalDef required(std::string id, std::string value_name, std::string help = {},
                       ValueType type = ValueType::Text) {
  return PositionalDef{std::move(id), std::move(value_name), std::move(help), type,
                       true,          std::nullopt};
}

// The root has a version, so -V works only at the top level. The root is not
// `subcommand_required`, so a bare "talvoren" parses to a `Cli` without a command. Names here must
// match the words `to_command` compares against.
CommandDef build_definition() {
  CommandDef root;
  root.name = "talvoren";
  root.about = "TalVoren v2.0 \u2014 AI Agent Platform";
  root.version = "2.0.0";
  // Only config lacks a default, so it stays unset unless given or found in TALVOREN_CONFIG.
  // Profile has no environment variable.
  root.options = {
      {"config", 'c', "config", "CONFIG",
       "Path to the config file (default: ~/.config/talvoren/config.toml)", ValueType::Path,
       std::nullopt, "TALVOREN_CONFIG"},
      {"profile", 'P', "profile", "PROFILE", "Profile name to use", ValueType::Text, "default", ""},
      {"log_filter", 'l', "log", "LOG_FILTER",
       "Log level filter (e.g., info, debug, talvoren=debug)", ValueType::Text, "info",
       "TALVOREN_LOG"},
  };

  CommandDef run = action("run", "Run the agent interactively");
  // Both positionals are optional and fill in order. "talvoren run" gives platform "cli", and
  // "talvoren run hello" sets the platform to "hello", not the prompt.
  run.positionals = {
      {"platform", "PLATFORM", "Platform to run on (cli, telegram, discord)", ValueType::Text,
       false, "cli"},
      {"prompt", "PROMPT", "Initial prompt or task description", ValueType::Text, false,
       std::nullopt},
  };
  CommandDef serve = action("serve", "Start the gateway server (handles multi-platform sessions)");
  // Both options have defaults and no environment variable or short name. Port is type-checked
  // during the parse.
  serve.options = {
      {"host", 0, "host", "HOST", "Host to bind the gateway server", ValueType::Text, "127.0.0.1",
       ""},
      {"port", 0, "port", "PORT", "Port for the gateway server", ValueType::Port,
       fmt::format("{}", kDefaultPort), ""},
  };

  root.subcommands = {
      std::move(run),
      std::move(serve),
      action("init", "Initialize a default config file"),
      action("profiles", "List available profiles"),
      with_actions("skills", "Manage skills",
                   {action("list", "List installed skills"),
                    action("install", "Install a skill from path or registry",
                           {required("source", "SOURCE")}),
                    action("remove", "Remove a skill", {required("name", "NAME")})}),
      with_actions("memory", "Manage memory (MemPalace)",
                   {action("status", "Show memory status"),
                    action("query", "Query memory for content", {required("query", "QUERY")}),
                    action("export", "Export memory to a file",
                           {required("path", "PATH", "", ValueType::Path)})}),
      with_actions("browser", "Browser commands (camofox anti-detection browser)",
                   {action("health", "Check camofox-browser health"),
                    action("search", "Search the web using anti-detection browser",
                           {required("query", "QUERY", "Search query")},
                           {{"site", 's', "site", "SITE",
                             "Site to search (google, youtube, reddit, wikipedia, etc.)",
                             ValueType::Text, "google", ""}}),
                    action("browse", "Browse a URL using anti-detection browser",
                           {required("url", "URL", "URL to visit")})}),
      action("setup", "Run the interactive setup wizard for provider configuration"),
      action("tui", "Launch the TUI interface"),
      with_actions("service", "Manage TalVoren system service (install, remove, status)",
                   {action("install", "Install TalVoren as a system service (auto-start on boot)"),
                    action("remove", "Remove the TalVoren system service"),
                    action("status", "Check TalVoren service status")}),
      with_actions(
          "platform", "Configure messaging platforms (Telegram, Discord)",
          {action("configure", "Interactive wizard to configure Telegram and Discord bots")}),
  };
  return root;
}

// The conversion fails only when the records expect what the parse lacks,
// which the definition rules out; it is still reported as a parse error.
struct ConversionError {
  std::string message;
  std::vector<std::string> path;  // the command whose usage goes with it
};

// The error names the raw id, such as "source", rather than the option spec.
std::expected<std::string, ConversionError> value_of(const Match& match, const std::string& id,
                                                     const std::vector<std::string>& path) {
  if (const std::string* value = match.value(id)) return *value;
  return std::unexpected(ConversionError{
      fmt::format("the following required argument was not provided: {}", id), path});
}

// Returns the chosen action's nested match. Groups require a subcommand, so the parser normally
// rules out its absence.
std::expected<const Match*, ConversionError> action_of(const Match& match,
                                                       const std::vector<std::string>& path) {
  if (!match.sub)
    return std::unexpected(
        ConversionError{"a subcommand is required but one was not provided", path});
  return match.sub.get();
}

ConversionError unknown_action(const Match& action, const std::vector<std::string>& path) {
  return ConversionError{fmt::format("the subcommand '{}' wasn't recognized", action.name), path};
}

std::expected<Commands, ConversionError> to_command(const Match& sub) {
  // Errors about the command itself use the usage line of the first level below the root.
  const std::vector<std::string> path{sub.name};
  const std::string& word = sub.name;
  if (word == "run") {
    auto platform = value_of(sub, "platform", path);
    if (!platform) return std::unexpected(platform.error());
    std::optional<std::string> prompt;
    if (const std::string* text = sub.value("prompt")) prompt = *text;
    // "prompt" has no default, so it stays empty unless given.
    return RunCommand{*platform, prompt};
  }
  if (word == "serve") {
    auto host = value_of(sub, "host", path);
    if (!host) return std::unexpected(host.error());
    auto port = value_of(sub, "port", path);
    if (!port) return std::unexpected(port.error());
    // The parser has already checked the text, including the default "8777"; this only obtains the
    // number. The failure branch mirrors the parser's message format.
    auto number = read_port(*port);
    if (!number)
      return std::unexpected(ConversionError{
          fmt::format("invalid value '{}' for '--port <PORT>': {}", *port, number.error()), path});
    return ServeCommand{*host, *number};
  }
  if (word == "init") return InitCommand{};
  if (word == "profiles") return ProfilesCommand{};
  if (word == "setup") return SetupCommand{};
  if (word == "tui") return TuiCommand{};

  // Leaf commands have returned above; only groups reach this point.
  auto chosen = action_of(sub, path);
  if (!chosen) return std::unexpected(chosen.error());
  const Match& act = **chosen;
  // Errors about a missing action value use the action's own usage line, such as that of "skills
  // install".
  const std::vector<std::string> action_path{word, act.name};
  if (word == "skills") {
    if (act.name == "list") return SkillsCommand{{SkillsAction::Kind::List, {}, {}}};
    if (act.name == "install") {
      auto source = value_of(act, "source", action_path);
      if (!source) return std::unexpected(source.error());
      return SkillsCommand{{SkillsAction::Kind::Install, *source, {}}};
    }
    if (act.name == "remove") {
      auto name = value_of(act, "name", action_path);
      if (!name) return std::unexpected(name.error());
      return SkillsCommand{{SkillsAction::Kind::Remove, {}, *name}};
    }
  } else if (word == "memory") {
    if (act.name == "status") return MemoryCommand{{MemoryAction::Kind::Status, {}, {}}};
    if (act.name == "query") {
      auto query = value_of(act, "query", action_path);
      if (!query) return std::unexpected(query.error());
      return MemoryCommand{{MemoryAction::Kind::Query, *query, {}}};
    }
    if (act.name == "export") {
      auto file = value_of(act, "path", action_path);
      if (!file) return std::unexpected(file.error());
      // The export path is stored as a `std::filesystem::path`.
      return MemoryCommand{{MemoryAction::Kind::Export, {}, *file}};
    }
  } else if (word == "browser") {
    if (act.name == "health") return BrowserCommand{{BrowserAction::Kind::Health, {}, {}, {}}};
    if (act.name == "search") {
      auto query = value_of(act, "query", action_path);
      if (!query) return std::unexpected(query.error());
      auto site = value_of(act, "site", action_path);
      if (!site) return std::unexpected(site.error());
      return BrowserCommand{{BrowserAction::Kind::Search, *query, *site, {}}};
    }
    if (act.name == "browse") {
      auto url = value_of(act, "url", action_path);
      if (!url) return std::unexpected(url.error());
      return BrowserCommand{{BrowserAction::Kind::Browse, {}, {}, *url}};
    }
  } else if (word == "service") {
    if (act.name == "install") return ServiceCommand{ServiceAction::Install};
    if (act.name == "remove") return ServiceCommand{ServiceAction::Remove};
    if (act.name == "status") return ServiceCommand{ServiceAction::Status};
  } else if (word == "platform") {
    if (act.name == "configure") return PlatformCommand{PlatformAction::Configure};
  }
  // Both an unknown action and an unknown group word end here, reported with the group's usage
  // line.
  return std::unexpected(unknown_action(act, path));
}

// Profile and log_filter always have defaults, so their errors occur only if the definition loses
// them.
std::expected<Cli, ConversionError> to_cli(const Match& match) {
  Cli cli;
  if (const std::string* config = match.value("config")) cli.config = *config;
  auto profile = value_of(match, "profile", {});
  if (!profile) return std::unexpected(profile.error());
  auto log_filter = value_of(match, "log_filter", {});
  if (!log_filter) return std::unexpected(log_filter.error());
  cli.profile = *profile;
  cli.log_filter = *log_filter;
  // Without a subcommand, `command` stays empty.
  if (match.sub) {
    auto command = to_command(*match.sub);
    if (!command) return std::unexpected(command.error());
    cli.command = std::move(*command);
  }
  return cli;
}

std::string program_name(const std::vector<std::string>& argv) {
  // An empty argv or empty argv[0] falls back to "talvoren".
  if (argv.empty() || argv[0].empty()) return "talvoren";
  const std::string& path = argv[0];
  const std::size_t slash = path.find_last_of('/');
  // Only '/' separates path parts: "/usr/local/bin/talvoren" gives "talvoren".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const CommandDef& cli_command() {
  // The definition is built once, on first call; static local initialization is thread-safe in
  // C++.
  static const CommandDef definition = build_definition();
  return definition;
}

std::variant<Cli, ParseExit> parse_cli(const std::vector<std::string>& argv,
                                       const Environment& env) {
  const std::string program = program_name(argv);
  // argv[0] is dropped; an empty argv parses as no arguments.
  const std::span<const std::string> args =
      argv.empty() ? std::span<const std::string>{} : std::span(argv).subspan(1);
  auto parsed = parse_arguments(cli_command(), program, args, env);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) return std::move(*exit);
  auto cli = to_cli(std::get<Match>(parsed));
  if (cli) return std::move(*cli);
  // Formatted like a parse error of the command it concerns.
  std::string usage_help = render_help(cli_command(), program, cli.error().path, env);
  // Takes the "Usage: " line from the rendered help, without its newline, so the message has the
  // same layout as a parser error.
  const std::size_t usage_at = usage_help.find("Usage: ");
  const std::size_t usage_end = usage_help.find('\n', usage_at);
  return ParseExit{
      2, OutStream::Stderr,
      fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", cli.error().message,
                  usage_help.substr(usage_at, usage_end - usage_at))};
}

}  // namespace talvoren::cli
