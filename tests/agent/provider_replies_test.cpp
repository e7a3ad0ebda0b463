// Turns over the real providers, with a loopback service sending the replies
// that real services (or hostile ones) do send: what the next request carries
// after them, and that nothing they hold brings the program down.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>

#include "agent/agent_loop.hpp"
#include "agent/browser_tools.hpp"
#include "common/loopback_server.hpp"
#include "common/peak_memory.hpp"
#include "common/scripted_daemon.hpp"
#include "common/test_util.hpp"
#include "providers/anthropic.hpp"
#include "providers/ollama.hpp"
#include "providers/openai.hpp"
#include "support/log.hpp"

namespace talvoren::agent {
namespace {

using core::Json;
using core::Message;
using core::Role;
using talvoren::testing::ScopedEnv;
using talvoren::testing::TempDir;

// Answers each POST with the next scripted body (the last one once the
// script runs out) and keeps every request body.
class ScriptedModelService {
 public:
  void script(std::vector<std::string> bodies) {
    std::lock_guard lock(mutex_);
    bodies_.assign(bodies.begin(), bodies.end());
  }
  // Every reply from now on carries this status.
  void answer_status(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string url(std::string_view path = "") const { return server_.url(path); }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request.body);
    std::string body = bodies_.empty() ? "{}" : bodies_.front();
    if (bodies_.size() > 1) bodies_.pop_front();
    response.status = status_;
    response.set_content(body, "application/json");
  }

  std::mutex mutex_;
  int status_ = 200;
  std::deque<std::string> bodies_;
  std::vector<std::string> requests_;
  // Last, so that it stops serving before the state above goes.
  talvoren::testing::LoopbackServer server_{[this](httplib::Server& server) {
    server.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    });
  }};
};

struct Form {
  std::string name;
  std::function<std::unique_ptr<providers::Provider>(const ScriptedModelService&)> make;
  // A reply with this text and no tool calls.
  std::function<std::string(const std::string&)> text_reply;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"openai",
       [](const ScriptedModelService& service) {
         return std::make_unique<providers::OpenAIProvider>("key", "m", service.url("/v1"));
       },
       [](const std::string& text) {
         return Json{{"choices", {{{"message", {{"content", text}}}, {"finish_reason", "stop"}}}}}
             .dump();
       }},
      {"anthropic",
       [](const ScriptedModelService& service) {
         return std::make_unique<providers::AnthropicProvider>("key", "m",
                                                               service.url("/v1/messages"));
       },
       [](const std::string& text) {
         Json blocks = Json::array();
         if (!text.empty()) blocks.push_back({{"type", "text"}, {"text", text}});
         return Json{{"content", blocks}, {"stop_reason", "end_turn"}}.dump();
       }},
      {"ollama",
       [](const ScriptedModelService& service) {
         return std::make_unique<providers::OllamaProvider>(service.url(), "m", std::nullopt);
       },
       [](const std::string& text) {
         return Json{{"message", {{"role", "assistant"}, {"content", text}}}}.dump();
       }},
  };
  return all;
}

class ProviderRepliesTest : public ::testing::Test {
 protected:
  ProviderRepliesTest()
      : home_env_("HOME", home_.path().string()), xdg_env_("XDG_CONFIG_HOME", std::nullopt) {}

  std::unique_ptr<AgentLoop> make_agent(std::unique_ptr<providers::Provider> provider) {
    auto agent = std::make_unique<AgentLoop>(core::AgentConfig{}, std::move(provider));
    agent->sleep_for = [](std::chrono::milliseconds) {};
    agent->show_indicator = false;
    return agent;
  }

  static std::vector<Message> start(std::string text) {
    return {Message::make(Role::System, "sys"), Message::make(Role::User, std::move(text))};
  }

  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv xdg_env_;
};

// Services refuse a message with empty content (the public Anthropic API
// answers 400), and the refusal would then fail every later turn.
TEST_F(ProviderRepliesTest, AnEmptyReplyIsLeftOutOfLaterRequests) {
  for (const auto& form : forms()) {
    ScriptedModelService service;
    service.script({form.text_reply(""), form.text_reply("second")});
    auto agent = make_agent(form.make(service));
    auto history = agent->execute_turn(start("first"));
    ASSERT_TRUE(history) << form.name << ": " << history.error().display();
    history->push_back(Message::make(Role::User, "again"));
    history = agent->execute_turn(std::move(*history));
    ASSERT_TRUE(history) << form.name << ": " << history.error().display();

    // The history keeps the empty reply; the request leaves it out.
    ASSERT_EQ(history->size(), 5u) << form.name;
    EXPECT_EQ(history->at(2).role, Role::Assistant);
    EXPECT_EQ(history->at(2).content, "");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u) << form.name;
    const Json second = Json::parse(requests[1]);
    std::vector<std::string> roles;
    for (const auto& message : second["messages"]) {
      roles.push_back(message["role"]);
      EXPECT_FALSE(message["content"].empty()) << form.name << ": " << requests[1];
    }
    const std::vector<std::string> expected =
        form.name == "anthropic" ? std::vector<std::string>{"user", "user"}
                                 : std::vector<std::string>{"system", "user", "user"};
    EXPECT_EQ(roles, expected) << form.name;
  }
}

// Nested far past what copying or writing a value out could survive on the
// stack, were the reply read whole.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST_F(ProviderRepliesTest, DeeplyNestedRepliesEndTheTurnWithoutHarm) {
  const std::string deep = nested(300'000);
  // Tool-call arguments that arrive as text are parsed apart from the reply:
  // too deep, they are no arguments, and the tool says so.
  {
    ScriptedModelService service;
    const Json call = {{"id", "c1"}, {"function", {{"name", "read"}, {"arguments", deep}}}};
    service.script({Json{{"choices",
                          {{{"message", {{"content", ""}, {"tool_calls", {call}}}},
                            {"finish_reason", "tool_calls"}}}}}
                        .dump(),
                    forms()[0].text_reply("done")});
    auto agent = make_agent(forms()[0].make(service));
    auto history = agent->execute_turn(start("go"));
    ASSERT_TRUE(history) << history.error().display();
    ASSERT_EQ(history->size(), 5u);
    EXPECT_TRUE(history->at(2).tool_calls->at(0).arguments.is_null());
    EXPECT_TRUE(history->at(3).content.starts_with("ERROR: ")) << history->at(3).content;
    EXPECT_EQ(history->at(4).content, "done");
  }
  // A reply nested that deep as a whole is a malformed reply.
  const std::vector<std::pair<std::string, std::string>> malformed = {
      {"openai", R"({"choices":[{"message":{"content":"","tool_calls":)" + deep + "}}]}"},
      {"anthropic",
       R"({"content":[{"type":"tool_use","id":"c1","name":"read","input":)" + deep + "}]}"},
      {"ollama", R"({"message":{"content":"","tool_calls":[{"function":{"name":"read",)"
                 R"("arguments":)" +
                     deep + "}}]}}"},
  };
  for (const auto& [name, body] : malformed) {
    const auto& form = *std::ranges::find(forms(), name, &Form::name);
    ScriptedModelService service;
    service.script({body});
    auto agent = make_agent(form.make(service));
    auto history = agent->execute_turn(start("go"));
    ASSERT_FALSE(history) << name;
    EXPECT_EQ(history.error().display(),
              "LLM provider error: Failed after 2 retries: HTTP request failed: error decoding "
              "response body: recursion limit exceeded")
        << name;
    EXPECT_EQ(service.requests().size(), 3u) << name;
  }
}

// A long error body is shown cut, with its size after it, and a control
// byte escaped: those digits are ours, so a 502 whose size or escape forms
// "401" or "429" is still a server error; the body's own "429" still counts.
TEST_F(ProviderRepliesTest, AFailureIsClassifiedByThePeersWordsNotTheQuotesNote) {
  struct Case {
    int status;
    std::string body;
    std::string kind;  // empty: not retried
  };
  const Case cases[] = {
      {502, std::string(4290, 'E'), "ServerError"},
      {502, std::string(14010, 'E'), "ServerError"},
      {502, "429 " + std::string(14010, 'E'), "RateLimit"},
      {502, std::string(4000, 'E') + "\x14" + "01", "ServerError"},
      {401, std::string(14010, 'E'), ""},
  };
  for (const auto& c : cases) {
    const std::string label = fmt::format("{} with {} bytes", c.status, c.body.size());
    support::log::CaptureSink capture("warn");
    ScriptedModelService service;
    service.answer_status(c.status);
    service.script({c.body});
    auto agent = make_agent(forms()[0].make(service));
    auto history = agent->execute_turn(start("go"));
    ASSERT_FALSE(history) << label;
    if (c.kind.empty()) {
      EXPECT_EQ(service.requests().size(), 1u) << label;
      EXPECT_TRUE(history.error().display().starts_with(
          "LLM provider error: Non-retryable provider error: Authentication failed: HTTP 401: "))
          << label;
      continue;
    }
    EXPECT_EQ(service.requests().size(), 3u) << label;
    const auto records = capture.records();
    EXPECT_EQ(records.size(), 3u) << label;
    for (std::size_t i = 0; i < 2 && i < records.size(); ++i)
      EXPECT_TRUE(records[i].message.find("kind=" + c.kind + ")") != std::string::npos)
          << label << ": " << records[i].message.substr(0, 100);
  }
}

// A daemon's snapshot reply holding a page of 60 MiB, mostly text with an
// element reference on every tenth line.
std::string huge_page_reply() {
  constexpr std::size_t kPageBytes = std::size_t{60} << 20;
  std::string page;
  page.reserve(kPageBytes + 200);
  for (int line = 0; page.size() < kPageBytes; ++line)
    page += line % 10 == 0 ? fmt::format("- link \"result {}\" [e{}]\n", line, line)
                           : "- text: a line of the page as the browser's snapshot shows it\n";
  return R"({"id":"r","success":true,"data":)" + Json{{"snapshot", page}}.dump() + "}\n";
}

// A page of 60 MiB reaches the model cut to the tool's cap, and the history
// keeps only that: no later request carries the page, and the turns need
// little more memory at their height than reading the daemon's reply does.
TEST_F(ProviderRepliesTest, AHugePageIsCutBeforeItReachesTheModel) {
  const std::filesystem::path socket = home_.path() / ".camoufox-browser" / "default.sock";
  const std::string done = "{\"id\":\"r\",\"success\":true,\"data\":{}}\n";
  const std::string reply = huge_page_reply();
  // Each figure is the height of a forked child's memory above where it
  // began; the daemon and the model service answer it from this process.
  // What reading the reply costs on its own: the line, the page taken out
  // of it, and the line's last growth, about three times the page.
  std::expected<long, std::string> reading_kb;
  {
    talvoren::testing::ScriptedDaemon daemon(socket, {{reply}});
    reading_kb = talvoren::testing::peak_growth_kb_in_child([] {
      const auto page = browser::BrowserClient().snapshot(false);
      ASSERT_TRUE(page) << page.error().display();
      EXPECT_GT(page->snapshot.size(), std::size_t{60} << 20);
    });
  }
  ASSERT_TRUE(reading_kb) << reading_kb.error();

  talvoren::testing::ScriptedDaemon daemon(socket, {{done}, {reply}});
  ScriptedModelService service;
  const Json call = {
      {"id", "c1"},
      {"type", "function"},
      {"function", {{"name", "web_browse"}, {"arguments", R"({"url":"https://a.test/"})"}}}};
  // A first turn loads what every turn needs (the HTTP library, the
  // service's threads), so that the figure is the page's alone.
  service.script({forms()[0].text_reply("hello"),
                  Json{{"choices",
                        {{{"message", {{"content", ""}, {"tool_calls", {call}}}},
                          {"finish_reason", "tool_calls"}}}}}
                      .dump(),
                  forms()[0].text_reply("read it")});
  auto agent = make_agent(forms()[0].make(service));
  agent->with_tools([](ToolExecutor& tools) {
    register_browser_tools(tools, browser::BrowserClient());
    return 0;
  });
  ASSERT_TRUE(agent->execute_turn(start("hi"))) << "the first turn failed";
  const auto turns_kb = talvoren::testing::peak_growth_kb_in_child([&] {
    auto history = agent->execute_turn(start("look"));
    ASSERT_TRUE(history) << history.error().display();
    history->push_back(Message::make(Role::User, "and now?"));
    const auto second = agent->execute_turn(std::move(*history));
    ASSERT_TRUE(second) << second.error().display();
  });
  ASSERT_TRUE(turns_kb) << turns_kb.error();
  const auto requests = service.requests();
  EXPECT_EQ(requests.size(), 4u);
  std::size_t largest = 0;
  for (const auto& request : requests) largest = std::max(largest, request.size());
  EXPECT_LT(largest, std::size_t{3} << 19);  // 1.5 MiB
  // The page adds nothing of note to what reading it costs (the copies that
  // it left in the history and the requests took over twice as much).
  const std::string figures = fmt::format("reading: {} kB, turns: {} kB", *reading_kb, *turns_kb);
  EXPECT_LT(*turns_kb, *reading_kb + 48 * 1024) << figures;
  // Reading a reply holds no copy of its line beside the parser's own.
  // Counted in heap bytes, the line's buffer counts its whole capacity:
  // about one page more.
  const std::size_t halves = talvoren::testing::kPeakCountsHeapBytes ? 9 : 7;
  EXPECT_LT(*turns_kb, static_cast<long>(reply.size() * halves / 2 / 1024)) << figures;
}

}  // namespace
}  // namespace talvoren::agent
