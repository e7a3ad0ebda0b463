/*
 * Exercises parse_cli through a helper that supplies the program name and an explicit environment.
 * Accepted command lines are compared whole against a Cli built from the defaults. Rejected ones
 * must come back as a ParseExit with status 2 on standard error, the error on its first line and
 * the usage after it. Help and version also come back as a ParseExit, but with status 0 on
 * standard output, and their exact texts are pinned.
 */
#include "cli/cli_model.hpp"

#include <gtest/gtest.h>

namespace talvoren::cli {
namespace {

// Puts a program path in front of the arguments because parse_cli takes the whole argument vector,
// first element included; parse({"run"}) hands it {"/usr/bin/talvoren", "run"}. The environment is
// passed explicitly and is empty unless a case gives one.
std::variant<Cli, ParseExit> parse(std::vector<std::string> args, const Environment& env = {}) {
  args.insert(args.begin(), "/usr/bin/talvoren");
  return parse_cli(args, env);
}

// The Cli a parse yields with no options and no environment: no config path, profile "default",
// log filter "info", and the given command or none. Cases state only what they change from this.
Cli base(std::optional<Commands> command = std::nullopt) {
  return Cli{std::nullopt, "default", "info", std::move(command)};
}

TEST(CliParseTest, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    Environment env;
    Cli expected;
  };
  // Takes the Cli by value, lets the edit lambda change it and returns the changed copy, so a case
  // starts from base() and sets only the fields that differ.
  auto with = [](Cli cli, auto edit) {
    edit(cli);
    return cli;
  };
  const Case cases[] = {
      {{}, {}, base()},
      {{},
       {{"TALVOREN_LOG", "debug"}, {"TALVOREN_CONFIG", "/c/x.toml"}},
       with(base(),
            [](Cli& c) {
              // With no flags, both variables fill their fields: the filter becomes "debug" and
              // the config path is taken as written.
              c.log_filter = "debug";
              c.config = "/c/x.toml";
            })},
      {{}, {{"TALVOREN_LOG", ""}}, with(base(), [](Cli& c) { c.log_filter = ""; })},
      {{"--log", "warn"},
       {{"TALVOREN_LOG", "debug"}},
       with(base(), [](Cli& c) { c.log_filter = "warn"; })},
      {{"-P", "work", "-l", "debug", "tui"},
       {},
       with(base(TuiCommand{}),
            [](Cli& c) {
              // Global options go before the subcommand; the same -l after tui is refused in the
              // rejection test.
              c.profile = "work";
              c.log_filter = "debug";
            })},
      {{"--profile=work", "-ltrace", "-c", "rel/p"},
       {},
       with(base(),
            [](Cli& c) {
              // Shows three spellings of an option value: --profile=work, the short flag glued to
              // its value as -ltrace, and -c with a separate argument; the relative config path is
              // kept unresolved.
              c.profile = "work";
              c.log_filter = "trace";
              c.config = "rel/p";
            })},
      {{"run"}, {}, base(RunCommand{"cli", std::nullopt})},
      {{"run", "telegram", "hello there"}, {}, base(RunCommand{"telegram", "hello there"})},
      {{"run", "anything"}, {}, base(RunCommand{"anything", std::nullopt})},
      {{"run", "--", "-x"}, {}, base(RunCommand{"-x", std::nullopt})},
      {{"serve"}, {}, base(ServeCommand{"127.0.0.1", 8777})},
      {{"serve", "--port", "0"}, {}, base(ServeCommand{"127.0.0.1", 0})},
      {{"serve", "--port=65535", "--host", "0.0.0.0"}, {}, base(ServeCommand{"0.0.0.0", 65535})},
      {{"init"}, {}, base(InitCommand{})},
      {{"profiles"}, {}, base(ProfilesCommand{})},
      {{"setup"}, {}, base(SetupCommand{})},
      {{"skills", "list"}, {}, base(SkillsCommand{{SkillsAction::Kind::List, "", ""}})},
      {{"skills", "install", "./s"},
       {},
       base(SkillsCommand{{SkillsAction::Kind::Install, "./s", ""}})},
      {{"skills", "remove", "x"}, {}, base(SkillsCommand{{SkillsAction::Kind::Remove, "", "x"}})},
      {{"memory", "status"}, {}, base(MemoryCommand{{MemoryAction::Kind::Status, "", {}}})},
      {{"memory", "query", "cats"},
       {},
       base(MemoryCommand{{MemoryAction::Kind::Query, "cats", {}}})},
      {{"memory", "export", "out.md"},
       {},
       base(MemoryCommand{{MemoryAction::Kind::Export, "", "out.md"}})},
      {{"browser", "health"}, {}, base(BrowserCommand{{BrowserAction::Kind::Health, "", "", ""}})},
      {{"browser", "search", "cats"},
       {},
       base(BrowserCommand{{BrowserAction::Kind::Search, "cats", "google", ""}})},
      {{"browser", "search", "cats", "-s", "youtube"},
       {},
       base(BrowserCommand{{BrowserAction::Kind::Search, "cats", "youtube", ""}})},
      {{"browser", "browse", "https://x"},
       {},
       base(BrowserCommand{{BrowserAction::Kind::Browse, "", "", "https://x"}})},
      {{"service", "install"}, {}, base(ServiceCommand{ServiceAction::Install})},
      {{"service", "remove"}, {}, base(ServiceCommand{ServiceAction::Remove})},
      {{"service", "status"}, {}, base(ServiceCommand{ServiceAction::Status})},
      {{"platform", "configure"}, {}, base(PlatformCommand{PlatformAction::Configure})},
  };
  for (const auto& c : cases) {
    const auto result = parse(c.args, c.env);
    const std::string label = c.args.empty() ? "(none)" : c.args.front() + "...";
    // The streamed text is only evaluated when the assertion fails, so std::get<ParseExit> is
    // reached only for a result that holds a ParseExit; the test stops at the first refused case.
    ASSERT_TRUE(std::holds_alternative<Cli>(result))
        << label << ": " << std::get<ParseExit>(result).text;
    EXPECT_EQ(std::get<Cli>(result), c.expected) << label;
  }
}

// Every port the parser lets through is the number it reads; every other
// text ends with the usage error, never later in the conversion.
TEST(CliParseTest, OddPortNumbersAreReadOrRefusedByTheParser) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::uint16_t> port;  // none: refused with this first line
    std::string first_line;
  };
  const std::string prefix = "error: invalid value ";
  // --port=-0 reads 0, but --port -0 is refused as a missing value, since a separate argument
  // starting with a dash is not taken as the value. A leading plus is accepted (+5 reads 5), but a
  // sign after a sign or a leading blank is not. Overlong numbers are refused as too large or too
  // small, and leading zeros are read, so 0065535 gives 65535.
  const Case cases[] = {
      {{"--port=+-0"},
       std::nullopt,
       prefix + "'+-0' for '--port <PORT>': invalid digit found in string"},
      {{"--port", "+-0"},
       std::nullopt,
       prefix + "'+-0' for '--port <PORT>': invalid digit found in string"},
      {{"--port=-+0"},
       std::nullopt,
       prefix + "'-+0' for '--port <PORT>': invalid digit found in string"},
      {{"--port=+5"}, 5, ""},
      {{"--port", "+5"}, 5, ""},
      {{"--port=-0"}, 0, ""},
      {{"--port", "-0"},
       std::nullopt,
       "error: a value is required for '--port <PORT>' but none was supplied"},
      {{"--port= 5"},
       std::nullopt,
       prefix + "' 5' for '--port <PORT>': invalid digit found in string"},
      {{"--port", " 5"},
       std::nullopt,
       prefix + "' 5' for '--port <PORT>': invalid digit found in string"},
      {{"--port=+"},
       std::nullopt,
       prefix + "'+' for '--port <PORT>': invalid digit found in string"},
      {{"--port=99999999999999999999"},
       std::nullopt,
       prefix +
           "'99999999999999999999' for '--port <PORT>': number too large to fit in target type"},
      {{"--port", "99999999999999999999"},
       std::nullopt,
       prefix +
           "'99999999999999999999' for '--port <PORT>': number too large to fit in target type"},
      {{"--port=-99999999999999999999"},
       std::nullopt,
       prefix +
           "'-99999999999999999999' for '--port <PORT>': number too small to fit in target type"},
      {{"--port=0065535"}, 65535, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"serve"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string label = args.back();
    const auto result = parse(args);
    if (c.port) {
      ASSERT_TRUE(std::holds_alternative<Cli>(result))
          << label << ": " << std::get<ParseExit>(result).text;
      EXPECT_EQ(std::get<Cli>(result), base(ServeCommand{"127.0.0.1", *c.port})) << label;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << label;
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.code, 2) << label;
    EXPECT_EQ(exit.stream, OutStream::Stderr) << label;
    // Only the first line is compared; if the text had no line feed, find returns npos and substr
    // keeps the whole text.
    EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), c.first_line);
  }
}

// --port -1 is a missing value while --port=-1 is out of range. An empty --config and an empty
// TALVOREN_CONFIG are both refused, unlike an empty TALVOREN_LOG. -V is refused after run, and a
// 0xFF byte is refused as invalid UTF-8.
TEST(CliParseTest, RejectedCommandLinesEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    Environment env;
    std::string first_line;
  };
  const Case cases[] = {
      {{"tui", "-l", "debug"}, {}, "error: unexpected argument '-l' found"},
      {{"run", "a", "b", "c"}, {}, "error: unexpected argument 'c' found"},
      {{"serve", "--port", "65536"},
       {},
       "error: invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535"},
      {{"serve", "--port", "-1"},
       {},
       "error: a value is required for '--port <PORT>' but none was supplied"},
      {{"serve", "--port=-1"},
       {},
       "error: invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535"},
      {{"serve", "--port", "abc"},
       {},
       "error: invalid value 'abc' for '--port <PORT>': invalid digit found in string"},
      {{"skills", "install"}, {}, "error: the following required arguments were not provided:"},
      {{"skills", "frobnicate"}, {}, "error: unrecognized subcommand 'frobnicate'"},
      {{"frobnicate"}, {}, "error: unrecognized subcommand 'frobnicate'"},
      {{"--config", ""},
       {},
       "error: a value is required for '--config <CONFIG>' but none was supplied"},
      {{},
       {{"TALVOREN_CONFIG", ""}},
       "error: a value is required for '--config <CONFIG>' but none was supplied"},
      {{"--log"}, {}, "error: a value is required for '--log <LOG_FILTER>' but none was supplied"},
      {{"-P", "a", "-P", "b"},
       {},
       "error: the argument '--profile <PROFILE>' cannot be used multiple times"},
      {{"--bogus"}, {}, "error: unexpected argument '--bogus' found"},
      {{"run", "-V"}, {}, "error: unexpected argument '-V' found"},
      {{"run", "\xFF"}, {}, "error: invalid UTF-8 was detected"},
      {{"help", "nope"}, {}, "error: unrecognized subcommand 'nope'"},
  };
  for (const auto& c : cases) {
    const auto result = parse(c.args, c.env);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << c.first_line;
    const auto& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.code, 2) << c.first_line;
    EXPECT_EQ(exit.stream, OutStream::Stderr) << c.first_line;
    EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), c.first_line);
    // Every refusal carries a blank line and then a usage line, whatever its first line says.
    EXPECT_NE(exit.text.find("\n\nUsage: talvoren"), std::string::npos) << exit.text;
  }
}

// The usage shown is the subcommand's own, talvoren skills install <SOURCE>, not the top-level
// one, and the whole text is pinned, closing hint included.
TEST(CliParseTest, ErrorCarriesTheUsageOfItsCommand) {
  const auto exit = std::get<ParseExit>(parse({"skills", "install"}));
  EXPECT_EQ(exit.text,
            "error: the following required arguments were not provided:\n"
            "  <SOURCE>\n\n"
            "Usage: talvoren skills install <SOURCE>\n\n"
            "For more information, try '--help'.\n");
}

// An action command given alone prints the same text as its --help, but as an error: status 2 on
// standard error instead of status 0 on standard output.
TEST(CliParseTest, ActionCommandWithoutActionPrintsItsHelpOnStderr) {
  for (const char* word : {"skills", "memory", "browser", "service", "platform"}) {
    const auto exit = std::get<ParseExit>(parse({word}));
    EXPECT_EQ(exit.code, 2) << word;
    EXPECT_EQ(exit.stream, OutStream::Stderr) << word;
    EXPECT_EQ(exit.text, std::get<ParseExit>(parse({word, "--help"})).text) << word;
  }
  EXPECT_EQ(std::get<ParseExit>(parse({"skills"})).text,
            "Manage skills\n\n"
            "Usage: talvoren skills <COMMAND>\n\n"
            "Commands:\n"
            "  list     List installed skills\n"
            "  install  Install a skill from path or registry\n"
            "  remove   Remove a skill\n"
            "  help     Print this message or the help of the given subcommand(s)\n\n"
            "Options:\n"
            "  -h, --help  Print help\n");
}

// Both version flags give one identical exit. The help text shows the environment it was given,
// [env: TALVOREN_LOG=warn], and an empty value for the unset TALVOREN_CONFIG, so the environment
// passed in changes the help.
TEST(CliParseTest, HelpAndVersionGoToStdoutWithStatusZero) {
  const auto version = std::get<ParseExit>(parse({"--version"}));
  EXPECT_EQ(version, (ParseExit{0, OutStream::Stdout, "talvoren 2.0.0\n"}));
  EXPECT_EQ(std::get<ParseExit>(parse({"-V"})), version);

  const auto help = std::get<ParseExit>(parse({"--help"}, {{"TALVOREN_LOG", "warn"}}));
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.stream, OutStream::Stdout);
  EXPECT_EQ(help.text,
            "TalVoren v2.0 \u2014 AI Agent Platform\n\n"
            "Usage: talvoren [OPTIONS] [COMMAND]\n\n"
            "Commands:\n"
            "  run       Run the agent interactively\n"
            "  serve     Start the gateway server (handles multi-platform sessions)\n"
            "  init      Initialize a default config file\n"
            "  profiles  List available profiles\n"
            "  skills    Manage skills\n"
            "  memory    Manage memory (MemPalace)\n"
            "  browser   Browser commands (camofox anti-detection browser)\n"
            "  setup     Run the interactive setup wizard for provider configuration\n"
            "  tui       Launch the TUI interface\n"
            "  service   Manage TalVoren system service (install, remove, status)\n"
            "  platform  Configure messaging platforms (Telegram, Discord)\n"
            "  help      Print this message or the help of the given subcommand(s)\n\n"
            "Options:\n"
            "  -c, --config <CONFIG>    Path to the config file (default: "
            "~/.config/talvoren/config.toml) [env: TALVOREN_CONFIG=]\n"
            "  -P, --profile <PROFILE>  Profile name to use [default: default]\n"
            "  -l, --log <LOG_FILTER>   Log level filter (e.g., info, debug, talvoren=debug) "
            "[env: TALVOREN_LOG=warn] [default: info]\n"
            "  -h, --help               Print help\n"
            "  -V, --version            Print version\n");
  // -h and the help subcommand must give exactly the exit of --help under the same environment;
  // with another environment the [env: ...] text would differ.
  for (auto args : std::vector<std::vector<std::string>>{{"-h"}, {"help"}})
    EXPECT_EQ(std::get<ParseExit>(parse(args, {{"TALVOREN_LOG", "warn"}})), help);

  EXPECT_EQ(std::get<ParseExit>(parse({"serve", "-h"})).text,
            "Start the gateway server (handles multi-platform sessions)\n\n"
            "Usage: talvoren serve [OPTIONS]\n\n"
            "Options:\n"
            "      --host <HOST>  Host to bind the gateway server [default: 127.0.0.1]\n"
            "      --port <PORT>  Port for the gateway server [default: 8777]\n"
            "  -h, --help         Print help\n");
  // The help subcommand at top level, help inside browser, and --help after search must give one
  // identical exit.
  const auto search = std::get<ParseExit>(parse({"help", "browser", "search"}));
  EXPECT_EQ(search, std::get<ParseExit>(parse({"browser", "help", "search"})));
  EXPECT_EQ(search, std::get<ParseExit>(parse({"browser", "search", "--help"})));
  EXPECT_EQ(search.text,
            "Search the web using anti-detection browser\n\n"
            "Usage: talvoren browser search [OPTIONS] <QUERY>\n\n"
            "Arguments:\n"
            "  <QUERY>            Search query\n\n"
            "Options:\n"
            "  -s, --site <SITE>  Site to search (google, youtube, reddit, wikipedia, etc.) "
            "[default: google]\n"
            "  -h, --help         Print help\n");
}

}  // namespace
}  // namespace talvoren::cli
