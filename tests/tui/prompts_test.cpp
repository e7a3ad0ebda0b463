// The line prompts read whole lines from a descriptor and write to streams;
// here the descriptor is a pipe holding the answers and the streams are in
// memory.
#include "tui/prompts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/test_util.hpp"

namespace talvoren::tui {
namespace {

using testing::ScopedEnv;

// Puts all the answers into a pipe and closes its write end at once, so a prompt that reads past
// the last answer gets end of input instead of blocking. The output and error streams are growing
// memory buffers.
class Dialogue {
 public:
  explicit Dialogue(std::string_view answers) {
    // One write must take every answer; a short write aborts rather than leaving the prompt with
    // part of its input.
    if (::pipe(fds_) != 0) std::abort();
    if (::write(fds_[1], answers.data(), answers.size()) != static_cast<ssize_t>(answers.size()))
      std::abort();
    ::close(fds_[1]);
    // open_memstream updates out_buf_ and out_len_ only on a flush or close, which is why out()
    // and err() flush before they read them.
    out_ = open_memstream(&out_buf_, &out_len_);
    err_ = open_memstream(&err_buf_, &err_len_);
  }
  // The streams are closed before their buffers are freed, because closing can still move the
  // buffer pointer.
  ~Dialogue() {
    std::fclose(out_);
    std::fclose(err_);
    std::free(out_buf_);
    std::free(err_buf_);
    ::close(fds_[0]);
  }
  // A copy would close the same descriptors and free the same buffers a second time.
  Dialogue(const Dialogue&) = delete;
  Dialogue& operator=(const Dialogue&) = delete;

  PromptStreams io() const { return {fds_[0], out_, err_}; }
  std::string out() const {
    std::fflush(out_);
    return std::string(out_buf_, out_len_);
  }
  std::string err() const {
    std::fflush(err_);
    return std::string(err_buf_, err_len_);
  }
  // What the prompts left unread.
  std::string rest() const {
    std::string text;
    char buffer[256];
    // Never blocks: the write end is closed, so read returns 0 once the pipe is drained.
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  char* out_buf_ = nullptr;
  char* err_buf_ = nullptr;
  std::size_t out_len_ = 0;
  std::size_t err_len_ = 0;
};

// The prompt writes this line to the error stream once for each answer it does not know, then asks
// again.
constexpr std::string_view kHint = "  Please answer 'y' or 'n'.\n";

// Answers are matched without regard to case or surrounding blanks, tabs or a carriage return. An
// empty line takes the default. End of input gives the default, or false when there is none.
TEST(ConfirmPromptTest, Answers) {
  struct Case {
    std::string_view input;
    std::optional<bool> default_answer;
    bool expected;
    int hints;  // re-asks after an unknown answer
  };
  // Trace of {"yep\nn\n", true, false, 1}: "yep" is unknown, so one hint is written and the
  // question is asked again; "n" then gives false. Empty lines with no default ask again without a
  // hint, as in "\n\ny\n".
  const Case cases[] = {
      {"Y\n", std::nullopt, true, 0},
      {" yes \n", false, true, 0},
      {"YES\n", false, true, 0},
      {"N\n", true, false, 0},
      {"no\n", true, false, 0},
      {"\n", true, true, 0},
      {"\n", false, false, 0},
      {"yep\nn\n", true, false, 1},
      {"", true, true, 0},
      {"", false, false, 0},
      {"", std::nullopt, false, 0},
      {"\n\ny\n", std::nullopt, true, 0},
      {"maybe\n\tYes\r\n", false, true, 1},
      {"yep\n", true, true, 1},
      {"\xff\n", std::nullopt, false, 1},
  };
  for (const Case& c : cases) {
    Dialogue dialogue(c.input);
    EXPECT_EQ(confirm_prompt("Go?", c.default_answer, dialogue.io()), c.expected) << c.input;
    std::string hints;
    for (int i = 0; i < c.hints; ++i) hints += kHint;
    EXPECT_EQ(dialogue.err(), hints) << c.input;
  }
}

TEST(ConfirmPromptTest, QuestionHintAndReasking) {
  // Four questions for four lines: an empty line, "yep" (one hint), another empty line, then "y".
  Dialogue dialogue("\nyep\n\ny\n");
  EXPECT_TRUE(confirm_prompt("Save?", std::nullopt, dialogue.io()));
  // An empty answer without a default asks again silently.
  EXPECT_EQ(dialogue.out(), "Save? [y/n]: Save? [y/n]: Save? [y/n]: Save? [y/n]: ");
  EXPECT_EQ(dialogue.err(), kHint);

  // The default is shown as the capital letter in the brackets.
  Dialogue yes("\n"), no("\n");
  confirm_prompt("Save?", true, yes.io());
  confirm_prompt("Save?", false, no.io());
  EXPECT_EQ(yes.out(), "Save? [Y/n]: ");
  EXPECT_EQ(no.out(), "Save? [y/N]: ");
}

// The prompt must stop at its own newline: whatever follows stays in the pipe for the next reader,
// so it cannot read ahead.
TEST(ConfirmPromptTest, ReadsNoFurtherThanItsLine) {
  Dialogue dialogue("y\nrest of the input\n");
  EXPECT_TRUE(confirm_prompt("Go?", std::nullopt, dialogue.io()));
  EXPECT_EQ(dialogue.rest(), "rest of the input\n");
}

const std::array<std::string_view, 7> kOptions = {
    "OpenAI", "Anthropic", "Ollama", "Google Gemini", "DeepSeek", "OpenRouter", "Groq"};

// The typed number counts from one and the result from zero: "3" gives 2 and "7" gives 6. Zero in
// any spelling ("00", "+0") cancels with nullopt. Out of range, negative, fractional, word or
// overflowing input writes one invalid line and asks again; empty lines ask again silently.
TEST(SelectionMenuTest, Choices) {
  // The upper bound in the message is the option count, 7 here.
  const std::string invalid = "  Invalid choice. Enter a number between 0 and 7.\n";
  struct Case {
    std::string_view input;
    std::optional<std::size_t> expected;
    int invalid_hints;
  };
  const Case cases[] = {
      {"3\n", 2, 0},
      {" +3 \n", 2, 0},
      {"7\n", 6, 0},
      {"1\n", 0, 0},
      {"0\n", std::nullopt, 0},
      {"00\n", std::nullopt, 0},
      {"+0\n", std::nullopt, 0},
      {"8\n3\n", 2, 1},
      {"-1\n3\n", 2, 1},
      {"2.5\n3\n", 2, 1},
      {"two\n3\n", 2, 1},
      {"123456789012345678901234567890\n3\n", 2, 1},
      {"+\n-\n++3\n3\n", 2, 3},
      {"\n\n3\n", 2, 0},
      {"", std::nullopt, 0},
      {"8\n", std::nullopt, 1},
      {"\n", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    Dialogue dialogue(c.input);
    EXPECT_EQ(selection_menu("Choose a provider:", kOptions, dialogue.io()), c.expected) << c.input;
    std::string hints;
    for (int i = 0; i < c.invalid_hints; ++i) hints += invalid;
    EXPECT_EQ(dialogue.err(), hints) << c.input;
  }
}

TEST(SelectionMenuTest, ListsTheOptionsAndAsksAgainSilently) {
  Dialogue dialogue("\n2\n");
  // With two options the list reads 1, 2 and then 0 for Cancel, and the range becomes [0-2].
  EXPECT_EQ(selection_menu("Pick:", std::span(kOptions).first(2), dialogue.io()), 1u);
  EXPECT_EQ(dialogue.out(),
            "\nPick:\n  1. OpenAI\n  2. Anthropic\n  0. Cancel\n"
            "Enter choice [0-2]: Enter choice [0-2]: ");
  EXPECT_EQ(dialogue.err(), "");
}

// Ctrl-D (or a closed input) leaves no line end on the screen: the prompt
// writes one, so that the next line does not start after the question.
TEST(PromptEndOfInputTest, EndsTheQuestionsLine) {
  // "2" with no newline is followed by end of input; the prompt then writes the missing line end
  // itself, while "2\n" already ended the line.
  const struct {
    std::string_view input;
    std::string_view tail;  // of what was written
  } cases[] = {
      {"", "Enter choice [0-2]: \n"},
      {"\n", "Enter choice [0-2]: Enter choice [0-2]: \n"},
      {"2", "Enter choice [0-2]: \n"},  // typed, then Ctrl-D
      {"2\n", "Enter choice [0-2]: "},
  };
  for (const auto& c : cases) {
    Dialogue dialogue(c.input);
    selection_menu("Pick:", std::span(kOptions).first(2), dialogue.io());
    EXPECT_TRUE(dialogue.out().ends_with(c.tail)) << c.input << "\n" << dialogue.out();
  }
  // A last line with no newline is still judged: "y" is taken after one question, while "x" is
  // unknown, so a second question is asked and end of input ends its line as well.
  const std::pair<std::string_view, std::string_view> confirms[] = {
      {"", "Go? [Y/n]: \n"},
      {"y", "Go? [Y/n]: \n"},
      {"y\n", "Go? [Y/n]: "},
      {"x", "Go? [Y/n]: \nGo? [Y/n]: \n"},
  };
  for (const auto& [input, written] : confirms) {
    Dialogue dialogue(input);
    confirm_prompt("Go?", true, dialogue.io());
    EXPECT_EQ(dialogue.out(), written) << input;
  }
}

TEST(SelectionMenuTest, AnEmptyListReturnsAtOnce) {
  // With no options the menu writes nothing and reads nothing, so "1\n" is still in the pipe.
  Dialogue dialogue("1\n");
  EXPECT_EQ(selection_menu("Pick:", {}, dialogue.io()), std::nullopt);
  EXPECT_EQ(dialogue.out(), "");
  EXPECT_EQ(dialogue.rest(), "1\n");
}

std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// The rule is title.size() + 4 long, in bytes: "Setup Wizard" is 12 bytes and so gets 16 rule
// characters.
TEST(SectionHeaderTest, RuleIsFourLongerThanTheTitleInBytes) {
  for (std::string_view title : {"Setup Wizard", "Données"}) {
    Dialogue dialogue("");
    section_header(title, dialogue.io());
    // The rule and the title are each wrapped in the bold on and attribute reset sequences.
    const std::string rule = "\x1b[1m" + repeated("─", title.size() + 4) + "\x1b[0m";
    EXPECT_EQ(dialogue.out(),
              "\n " + rule + " \n  \x1b[1m" + std::string(title) + "\x1b[0m  \n " + rule + " \n\n");
  }
  // "Données" has 7 characters in 8 bytes: the rule is 12 long, not 11.
  Dialogue dialogue("");
  section_header("Données", dialogue.io());
  EXPECT_NE(dialogue.out().find(repeated("─", 12) + "\x1b"), std::string::npos);
}

// Each kind has its own icon and 256-colour foreground code, and the colour is ended with a
// foreground-only reset. The Info icon is followed by two spaces.
TEST(ShowStatusTest, IconAndColouredMessage) {
  struct Case {
    StatusKind kind;
    std::string_view coloured;
    std::string_view plain;
  };
  const Case cases[] = {
      {StatusKind::Success, "✅ \x1b[38;5;10mDone\x1b[39m\n", "✅ Done\n"},
      {StatusKind::Error, "❌ \x1b[38;5;9mDone\x1b[39m\n", "❌ Done\n"},
      {StatusKind::Warning, "⚠️ \x1b[38;5;11mDone\x1b[39m\n", "⚠️ Done\n"},
      {StatusKind::Info, "ℹ️  \x1b[38;5;12mDone\x1b[39m\n", "ℹ️  Done\n"},
  };
  for (const Case& c : cases) {
    // Three environment states: NO_COLOR unset, set but empty, and set to "1".
    for (std::optional<std::string> no_color : {std::optional<std::string>(), {""}, {"1"}}) {
      ScopedEnv env("NO_COLOR", no_color);
      Dialogue dialogue("");
      show_status(c.kind, "Done", dialogue.io());
      // Colour is dropped only when NO_COLOR is set and not empty.
      const bool plain = no_color && !no_color->empty();
      EXPECT_EQ(dialogue.out(), plain ? c.plain : c.coloured);
    }
  }
  // Bold stays under NO_COLOR.
  ScopedEnv env("NO_COLOR", "1");
  // NO_COLOR removes colour codes only; the bold around a section title is still written.
  Dialogue dialogue("");
  section_header("T", dialogue.io());
  EXPECT_NE(dialogue.out().find("\x1b[1mT\x1b[0m"), std::string::npos);
}

}  // namespace
}  // namespace talvoren::tui
