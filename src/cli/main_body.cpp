/*
 * Runs the program from arguments to exit status. parse_cli either asks for an early exit with
 * text or yields a Cli. For a Cli, termination handling and logging are installed, the config
 * directory is resolved, and the command is dispatched. Then every process group is killed, stdout
 * is flushed, and a failure is printed through format_command_error with status 1.
 */
#include "cli/main_body.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "cli/cli_model.hpp"
#include "core/config_dir.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/signals.hpp"
#include "support/terminal_text.hpp"

namespace talvoren::cli {
namespace {

namespace log = support::log;
constexpr std::string_view kTarget = "talvoren";

// Writes the bytes as given, with no format parsing, and flushes at once so the text is out before
// the program returns.
void write_out(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

Environment read_environment() {
  Environment env;
  // Only these two variables reach the parser; an unset one is left out of the map, while one that
  // is set but empty is kept.
  for (const char* name : {"TALVOREN_CONFIG", "TALVOREN_LOG"})
    if (const char* value = std::getenv(name)) env[name] = value;
  return env;
}

void install_logging(const std::string& filter_text) {
  auto filter =
      log::Filter::parse(filter_text, [](std::string_view directive, std::string_view reason) {
        write_out(stderr, fmt::format("ignoring `{}`: {}\n", directive, reason));
      });
  const char* no_color = std::getenv("NO_COLOR");
  // A NO_COLOR set to any non-empty value turns colour off; unset or empty keeps it on.
  const bool color = !(no_color && no_color[0] != '\0');
  log::install(std::move(filter), log::make_stdout_sink(color));
}

CommandResult dispatch(const Cli& cli) {
  // With no subcommand, the agent runs on the "cli" platform with no prompt.
  if (!cli.command) return cmd_run(cli.profile, "cli", std::nullopt);
  return std::visit(
      [&](const auto& command) -> CommandResult {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, RunCommand>)
          return cmd_run(cli.profile, command.platform, command.prompt);
        else if constexpr (std::is_same_v<T, ServeCommand>)
          return cmd_serve(cli.profile, command.host, command.port);
        else if constexpr (std::is_same_v<T, InitCommand>)
          return cmd_init();
        else if constexpr (std::is_same_v<T, ProfilesCommand>)
          return cmd_profiles();
        else if constexpr (std::is_same_v<T, SkillsCommand>)
          return cmd_skills(command.action);
        else if constexpr (std::is_same_v<T, MemoryCommand>)
          return cmd_memory(command.action);
        else if constexpr (std::is_same_v<T, BrowserCommand>)
          return cmd_browser(command.action);
        else if constexpr (std::is_same_v<T, SetupCommand>)
          return cmd_setup();
        else if constexpr (std::is_same_v<T, TuiCommand>)
          return cmd_tui();
        else if constexpr (std::is_same_v<T, ServiceCommand>)
          return cmd_service(command.action);
        else
          return cmd_platform(command.action);
      },
      *cli.command);
}

CommandResult run_main_body(const Cli& cli) {
  install_logging(cli.log_filter);
  log::debug(kTarget, "TalVoren v2.0 starting (profile: {})", cli.profile);
  log::debug(kTarget, "Config path: {}",
             cli.config ? fmt::format("Some({})", log::debug_quoted(cli.config->string()))
                        : std::string("None"));
  std::filesystem::path config_dir;
  if (cli.config) {
    config_dir = *cli.config;
  } else {
    auto found = core::default_config_dir();
    // Without a config path in the Cli, failing to find the default directory ends the run before
    // any command starts.
    if (!found) return std::unexpected(CommandError{found.error(), {}});
    config_dir = *found;
  }
  log::debug(kTarget, "Using config dir: {}", config_dir.string());
  return dispatch(cli);
}

}  // namespace

std::string format_command_error(const CommandError& error) {
  // An error may quote a file's line or a peer's words; it goes to the
  // terminal, so nothing in it may drive the terminal.
  std::string out = "Error: " + support::strip_terminal_controls(error.text) + "\n";
  if (error.causes.empty()) return out;
  out += "\nCaused by:\n";
  // Numbers appear only when there are two or more causes, so a lone cause gets no "0: " prefix.
  const bool numbered = error.causes.size() > 1;
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    const std::string lead = numbered ? fmt::format("{}: ", i) : std::string();
    // Later lines of a cause line up under its first.
    const std::string indent(4 + lead.size(), ' ');
    std::string cause = support::strip_terminal_controls(error.causes[i]);
    // The next search starts past the inserted blanks: for "a\nb" with indent 7, blanks go in at 2
    // and the search resumes at 9.
    for (std::size_t at = cause.find('\n'); at != std::string::npos;
         at = cause.find('\n', at + 1 + indent.size()))
      cause.insert(at + 1, indent);
    out += "    " + lead + cause + "\n";
  }
  return out;
}

int program_main(int argc, char** argv) {
  auto parsed = parse_cli(std::vector<std::string>(argv, argv + argc), read_environment());
  // An early exit from parsing is printed on the stream it names and returns its code, before any
  // termination handling or logging is installed.
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    write_out(exit->stream == OutStream::Stdout ? stdout : stderr, exit->text);
    return exit->code;
  }
  support::install_termination_handling();
  const CommandResult result = run_main_body(std::get<Cli>(parsed));
  support::kill_all_process_groups();
  std::fflush(stdout);
  if (!result) {
    write_out(stderr, format_command_error(result.error()));
    return 1;
  }
  return 0;
}

}  // namespace talvoren::cli
