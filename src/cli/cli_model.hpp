// The parsed command line: `Cli` with its optional subcommand (`Commands`),
// and the parse that yields it from the argument list and the environment.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/actions.hpp"
#include "cli/arg_parser.hpp"

namespace talvoren::cli {

struct RunCommand {
  std::string platform;
  std::optional<std::string> prompt;
  friend bool operator==(const RunCommand&, const RunCommand&) = default;
};
struct ServeCommand {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const ServeCommand&, const ServeCommand&) = default;
};
struct InitCommand {
  friend bool operator==(const InitCommand&, const InitCommand&) = default;
};
struct ProfilesCommand {
  friend bool operator==(const ProfilesCommand&, const ProfilesCommand&) = default;
};
struct SkillsCommand {
  SkillsAction action;
  friend bool operator==(const SkillsCommand&, const SkillsCommand&) = default;
};
struct MemoryCommand {
  MemoryAction action;
  friend bool operator==(const MemoryCommand&, const MemoryCommand&) = default;
};
struct BrowserCommand {
  BrowserAction action;
  friend bool operator==(const BrowserCommand&, const BrowserCommand&) = default;
};
struct SetupCommand {
  friend bool operator==(const SetupCommand&, const SetupCommand&) = default;
};
struct TuiCommand {
  friend bool operator==(const TuiCommand&, const TuiCommand&) = default;
};
struct ServiceCommand {
  ServiceAction action = ServiceAction::Status;
  friend bool operator==(const ServiceCommand&, const ServiceCommand&) = default;
};
struct PlatformCommand {
  PlatformAction action = PlatformAction::Configure;
  friend bool operator==(const PlatformCommand&, const PlatformCommand&) = default;
};

// One alternative per subcommand, in the order of the help listing.
using Commands = std::variant<RunCommand, ServeCommand, InitCommand, ProfilesCommand, SkillsCommand,
                              MemoryCommand, BrowserCommand, SetupCommand, TuiCommand,
                              ServiceCommand, PlatformCommand>;

struct Cli {
  std::optional<std::filesystem::path> config;  // --config or TALVOREN_CONFIG
  std::string profile;                          // --profile, "default"
  std::string log_filter;                       // --log or TALVOREN_LOG, "info"
  std::optional<Commands> command;              // absent: no subcommand given
  friend bool operator==(const Cli&, const Cli&) = default;
};

// The whole command-line definition.
const CommandDef& cli_command();

// `argv` is the full argument list (argv[0] names the program in usage
// lines); `env` holds the environment variables (only TALVOREN_CONFIG and
// TALVOREN_LOG are read). Help, version and errors come back as the exit
// that the caller must carry out.
std::variant<Cli, ParseExit> parse_cli(const std::vector<std::string>& argv,
                                       const Environment& env);

}  // namespace talvoren::cli
