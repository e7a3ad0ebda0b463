// Adding the platform tables to the configuration file: the block, how it
// joins a file that already has platform tables, and that every result loads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/test_util.hpp"
#include "core/config_loader.hpp"
#include "tui/platform_wizard.hpp"

namespace talvoren::tui {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The fields in order are the telegram token, the discord token and the discord guild. kBoth's
// telegram token holds a quote and a backslash so that the written string's escaping is exercised.
const PlatformConfig kNeither{};
const PlatformConfig kTelegram{"123:tg", std::nullopt, std::nullopt};
const PlatformConfig kDiscordGuild{std::nullopt, "dc.tok", 123};
const PlatformConfig kBoth{"t\"g\\", "dc", std::nullopt};

// The file that `init` writes.
constexpr std::string_view kInitFile =
    "[agent]\nname = \"talvoren\"\nmodel = \"gpt-4o\"\n\n[providers]\ndefault = \"openai\"\n\n"
    "[providers.openai]\napi_key = \"sk-x\"\nmodel = \"gpt-4o\"\n\n[platform]\ndefault = "
    "\"cli\"\n\n"
    "[memory]\nbackend = \"local\"";

// The shape of a file that `setup` writes.
constexpr std::string_view kFlatFile =
    "[provider]\nkind = \"openai\"\nbase_url = \"http://127.0.0.1:9/v1\"\napi_key = \"k\"\n"
    "model = \"m\"\ntemperature = 0.7\nmax_tokens = 4096\nmerge_system = false\n"
    "no_tools = false\n\n[agent]\nname = \"talvoren\"\n";

// The second argument decides whether a [platform] header leads the block. With no tokens and no
// header, only a newline remains. In kBoth the quote becomes \" and the backslash becomes \\.
TEST(PlatformBlockTest, EachTable) {
  EXPECT_EQ(platform_block(kNeither, true), "\n[platform]\n");
  EXPECT_EQ(platform_block(kNeither, false), "\n");
  EXPECT_EQ(platform_block(kTelegram, true),
            "\n[platform]\n[platform.telegram]\nbot_token = \"123:tg\"\n\n");
  EXPECT_EQ(platform_block(kDiscordGuild, true),
            "\n[platform]\n[platform.discord]\nbot_token = \"dc.tok\"\nguild_id = 123\n\n");
  EXPECT_EQ(platform_block(kBoth, false),
            "\n[platform.telegram]\nbot_token = \"t\\\"g\\\\\"\n\n"
            "[platform.discord]\nbot_token = \"dc\"\n");
}

// Some editors start a UTF-8 file with a byte-order mark.
const std::string kBom = "\xEF\xBB\xBF";

// Several rules are traced in these cases. Leading and trailing blank lines and indentation are
// trimmed. An existing [platform] header, even a spaced or quoted one, is kept and not repeated.
// An old table for a platform being set is cut out and its new table is appended at the end, while
// other tables stay. Headers inside multi-line strings or arrays are ignored. A byte-order mark
// stays in front.
TEST(AddPlatformTablesTest, Results) {
  struct Case {
    std::string name;
    std::string existing;
    PlatformConfig config;
    std::string expected;
  };
  const std::string init(kInitFile);
  const std::string flat(kFlatFile);
  const Case cases[] = {
      {"no file, telegram", "", kTelegram,
       "\n[platform]\n[platform.telegram]\nbot_token = \"123:tg\"\n\n"},
      {"surrounding blank lines trimmed", "\n\n  a = 1\n\n\n", kNeither, "a = 1\n[platform]\n"},
      {"init file keeps its header", init, kTelegram,
       init + "\n[platform.telegram]\nbot_token = \"123:tg\"\n\n"},
      {"init file, neither", init, kNeither, init + "\n"},
      {"flat file, discord with guild", flat, kDiscordGuild,
       flat.substr(0, flat.size() - 1) +
           "\n[platform]\n[platform.discord]\nbot_token = \"dc.tok\"\nguild_id = 123\n\n"},
      {"second run replaces only what it sets",
       "a = 1\n[platform]\n\n[platform.telegram]\nbot_token = \"old\"\n\n"
       "[platform.discord]\nbot_token = \"keep\"\nguild_id = 5\n\n[memory]\nbackend = \"x\"\n",
       kTelegram,
       "a = 1\n[platform]\n\n[platform.discord]\nbot_token = \"keep\"\nguild_id = 5\n\n"
       "[memory]\nbackend = \"x\"\n[platform.telegram]\nbot_token = \"123:tg\"\n\n"},
      {"spaced and quoted headers are the same tables",
       "[ platform ]\n[ \"platform\" . 'discord' ]  # old\nbot_token = \"old\"\n", kBoth,
       "[ platform ]\n[platform.telegram]\nbot_token = \"t\\\"g\\\\\"\n\n"
       "[platform.discord]\nbot_token = \"dc\"\n"},
      {"a header inside a value is no header",
       "[x]\ns = \"\"\"\n[platform.telegram]\n\"\"\"\nl = '''\n[platform]\n'''\n"
       "a = [\n  [1],\n  \"[platform]\",\n]\n",
       kTelegram,
       "[x]\ns = \"\"\"\n[platform.telegram]\n\"\"\"\nl = '''\n[platform]\n'''\n"
       "a = [\n  [1],\n  \"[platform]\",\n]\n[platform]\n[platform.telegram]\n"
       "bot_token = \"123:tg\"\n\n"},
      {"a byte-order mark before the platform header", kBom + "[platform]\ndefault = \"cli\"\n",
       kTelegram,
       kBom + "[platform]\ndefault = \"cli\"\n[platform.telegram]\nbot_token = \"123:tg\"\n\n"},
      {"a byte-order mark before an old table",
       kBom + "[platform.telegram]\nbot_token = \"old\"\n[platform]\n", kTelegram,
       kBom + "[platform]\n[platform.telegram]\nbot_token = \"123:tg\"\n\n"},
      {"sub-tables stay", "[platform.telegram.extra]\nx = 1\n", kTelegram,
       "[platform.telegram.extra]\nx = 1\n[platform]\n[platform.telegram]\n"
       "bot_token = \"123:tg\"\n\n"},
  };
  for (const Case& c : cases) {
    auto updated = add_platform_tables(c.existing, c.config);
    ASSERT_TRUE(updated) << c.name << ": " << updated.error();
    EXPECT_EQ(*updated, c.expected) << c.name;
  }
}

TEST(AddPlatformTablesTest, RefusesToBreakAValidFile) {
  // Tables written as dotted keys cannot be reopened by a header.
  auto updated = add_platform_tables("[platform]\ntelegram.bot_token = \"x\"\n", kTelegram);
  ASSERT_FALSE(updated);
  EXPECT_TRUE(updated.error().starts_with(
      "the platform tables cannot be added: the file would not be valid TOML (line "))
      << updated.error();
  EXPECT_TRUE(updated.error().ends_with("; it was left unchanged")) << updated.error();

  // A file that was already broken gets the tables anyway.
  auto appended = add_platform_tables("a = = 1", kTelegram);
  ASSERT_TRUE(appended);
  EXPECT_EQ(*appended, "a = = 1\n[platform]\n[platform.telegram]\nbot_token = \"123:tg\"\n\n");
}

TEST(AddPlatformTablesTest, OddTextsAreNoTrouble) {
  // Each call only has to return. Where it succeeds, the result must end with the new telegram
  // table.
  const std::string texts[] = {
      "a = " + std::string(100000, '['),      // nested far too deeply
      std::string(100000, '[') + "platform",  // one endless header
      "s = \"\"\"never closed\n[platform.telegram]\n",
      "s = \"open\n[platform.telegram]\nbot_token = \"x\"\n",
      "[\"platform\n[platform.telegram",
      std::string(1 << 20, '#') + "\n[platform]\n",
  };
  for (const std::string& text : texts) {
    auto updated = add_platform_tables(text, kTelegram);
    if (updated) {
      EXPECT_TRUE(updated->ends_with("bot_token = \"123:tg\"\n\n"));
    }
  }
}

// A temporary home, for writing the file and loading it as `serve` would.
class WritePlatformTest : public ::testing::Test {
 protected:
  // HOME points at the temporary directory and XDG_CONFIG_HOME gets no value, so the written file
  // is expected under .config in the temporary home, where config_path looks.
  WritePlatformTest()
      : home_("HOME", root_.path().string()),
        xdg_("XDG_CONFIG_HOME", std::nullopt),
        path_("PATH", "/nonexistent") {}
  fs::path config_path() const { return root_ / ".config" / "talvoren" / "config.toml"; }

  TempDir root_;
  ScopedEnv home_, xdg_, path_;
};

TEST_F(WritePlatformTest, EveryResultLoadsWithItsTokens) {
  struct Case {
    std::string name;
    std::optional<std::string> existing;
    PlatformConfig config;
    std::optional<std::uint64_t> guild;
  };
  const Case cases[] = {
      {"no file, telegram", std::nullopt, kTelegram, std::nullopt},
      {"init file, discord", std::string(kInitFile), kDiscordGuild, 123},
      {"flat file, both", std::string(kFlatFile), kBoth, std::nullopt},
      {"flat file, neither", std::string(kFlatFile), kNeither, std::nullopt},
      {"init file after a byte-order mark", kBom + std::string(kInitFile), kBoth, std::nullopt},
  };
  for (const Case& c : cases) {
    // Removes the previous case's file so that cases without an existing file start from nothing.
    fs::remove(config_path());
    if (c.existing) {
      testing::write_file(config_path(), *c.existing);
      // The file starts out readable by all. The check after writing expects the mode to have been
      // narrowed to 0600.
      fs::permissions(config_path(), fs::perms(0644));
    }
    // Twice: a second run must leave one set of tables.
    for (int run = 0; run < 2; ++run) {
      auto path = write_platform_config(c.config);
      ASSERT_TRUE(path) << c.name << ": " << path.error();
      EXPECT_EQ(*path, config_path());
    }
    struct stat info {};
    ASSERT_EQ(::stat(config_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;

    const std::string text = testing::read_file(config_path());
    // Loading the result proves it is valid TOML and carries exactly the tokens that were set,
    // with the guild only where it was given.
    auto loaded = core::load_and_convert_config(config_path());
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error() << "\n" << text;
    const auto& platform = loaded->platform;
    EXPECT_EQ(platform.telegram.has_value(), c.config.telegram_token.has_value()) << c.name;
    if (platform.telegram) {
      EXPECT_EQ(platform.telegram->bot_token, *c.config.telegram_token);
    }
    EXPECT_EQ(platform.discord.has_value(), c.config.discord_token.has_value()) << c.name;
    if (platform.discord) {
      EXPECT_EQ(platform.discord->bot_token, *c.config.discord_token);
      EXPECT_EQ(platform.discord->guild_id, c.guild);
    }
    // The search that `serve` runs finds the same.
    EXPECT_EQ(core::load_agent_config().platform, platform) << c.name;
  }
}

TEST_F(WritePlatformTest, ARefusedMergeLeavesTheFile) {
  const std::string dotted = "[platform]\ndiscord.bot_token = \"x\"\n";
  testing::write_file(config_path(), dotted);
  // The dotted discord key makes the merge invalid, so the write fails and the file must match its
  // earlier bytes.
  auto path = write_platform_config(kDiscordGuild);
  ASSERT_FALSE(path);
  EXPECT_EQ(testing::read_file(config_path()), dotted);
}

// Such a file would cost the TOML check gigabytes; the loader refuses it too.
TEST_F(WritePlatformTest, AFileOverOneMebibyteIsRefusedUnread) {
  // "[agent]\n#" is 9 bytes, so with 2^20 − 9 x's and the final newline the file comes to 2^20 + 1
  // bytes, one byte over the limit.
  const std::string big = "[agent]\n#" + std::string((std::size_t{1} << 20) - 9, 'x') + "\n";
  testing::write_file(config_path(), big);
  auto path = write_platform_config(kTelegram);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "file is larger than the 1 MiB limit for configuration files");
  EXPECT_EQ(testing::read_file(config_path()), big);

  // A file of exactly the bound is still read.
  const std::string at_bound = big.substr(0, big.size() - 2) + "\n";
  testing::write_file(config_path(), at_bound);
  ASSERT_TRUE(write_platform_config(kTelegram));
  // Only the start of the file is compared, since the telegram table is appended after it.
  EXPECT_TRUE(testing::read_file(config_path()).starts_with(at_bound.substr(0, 100)));
}

}  // namespace
}  // namespace talvoren::tui
