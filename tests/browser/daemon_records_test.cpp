#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "browser/daemon_command.hpp"
#include "browser/daemon_response.hpp"
#include "browser/line_chunks.hpp"
#include "common/peak_memory.hpp"
#include "support/peer_text.hpp"
#include "support/text.hpp"

namespace talvoren::browser {
namespace {

DaemonCommand command(std::string action) {
  DaemonCommand c;
  c.id = "t1";
  c.action = std::move(action);
  return c;
}

TEST(DaemonCommandTest, WritesOnlyIdAndActionWhenNothingElseIsSet) {
  EXPECT_EQ(command("tab_list").to_json(), R"({"id":"t1","action":"tab_list"})");
}

TEST(DaemonCommandTest, WritesEveryPresentFieldInDeclarationOrder) {
  DaemonCommand c = command("x");
  c.compact = false;
  c.interactive = true;
  c.amount = 0;
  c.direction = "";
  c.index = 7;
  c.headless = false;
  c.press_enter = true;
  c.text = "hi";
  c.ref = "e1";
  c.selector = "#a";
  c.wait = 3000;
  c.macro_name = "google";
  c.query = "q";
  c.url = "u";
  EXPECT_EQ(c.to_json(),
            R"({"id":"t1","action":"x","url":"u","query":"q","macro_name":"google","wait":3000,)"
            R"("selector":"#a","ref":"e1","text":"hi","press_enter":true,"headless":false,)"
            R"("index":7,"direction":"","amount":0,"interactive":true,"compact":false})");
}

TEST(DaemonCommandTest, EscapesSoTheCommandStaysOnOneLine) {
  DaemonCommand c = command("fill");
  c.text = "a\nb\"c\\d\te\x01 \xc3\xa9";
  EXPECT_EQ(c.to_json(),
            "{\"id\":\"t1\",\"action\":\"fill\",\"text\":\"a\\nb\\\"c\\\\d\\te\\u0001 \xc3\xa9\"}");

  c.text = "bad \xff byte";
  EXPECT_EQ(c.to_json(), "{\"id\":\"t1\",\"action\":\"fill\",\"text\":\"bad \xef\xbf\xbd byte\"}");
}

TEST(DaemonCommandTest, CreateStampsTheCurrentMillisecond) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const DaemonCommand c = DaemonCommand::create("snapshot");
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();

  ASSERT_EQ(c.id.front(), 't');
  const long long stamp = std::stoll(c.id.substr(1));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(c.action, "snapshot");
  EXPECT_EQ(c.to_json(), R"({"id":")" + c.id + R"(","action":"snapshot"})");
}

TEST(DaemonResponseTest, ReadsValidReplies) {
  auto plain = DaemonResponse::parse(R"({"id":"t5","success":true})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->id, "t5");
  EXPECT_TRUE(plain->success);
  EXPECT_FALSE(plain->data.has_value());
  EXPECT_FALSE(plain->error.has_value());

  auto nulls = DaemonResponse::parse(R"( {"success":true,"data":null,"error":null,"id":"t5"} )");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->data.has_value());
  EXPECT_FALSE(nulls->error.has_value());

  auto failed = DaemonResponse::parse(
      R"({"id":"t","success":false,"error":"no tab","extra":[1,{"id":2,"id":3}],"ID":5})");
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->error, "no tab");
  EXPECT_EQ(failed->id, "t");

  auto nested = DaemonResponse::parse(
      R"({"id":"t","success":true,"data":{"tabs":[{"a":1},[true,null]],"n":-2.5,"s":"x"}})");
  ASSERT_TRUE(nested.has_value());
  ASSERT_TRUE(nested->data.has_value());
  EXPECT_EQ(*nested->data,
            nlohmann::json::parse(R"({"tabs":[{"a":1},[true,null]],"n":-2.5,"s":"x"})"));

  auto scalar = DaemonResponse::parse(R"({"id":"t","success":true,"data":"text"})");
  ASSERT_TRUE(scalar.has_value());
  EXPECT_EQ(*scalar->data, "text");
}

struct BadReply {
  const char* payload;
  const char* reader_says;       // part of the reader's message
  const char* quoted = nullptr;  // the payload as the error quotes it; none: as it stands
};
// The start of the payload on one line, where the test list would otherwise
// show the case's bytes.
void PrintTo(const BadReply& c, std::ostream* os) {
  const std::string_view payload = c.payload;
  if (payload.empty()) *os << "(empty)";
  for (char ch : payload.substr(0, 40))
    *os << (ch == '\n' ? std::string("\\n") : std::string(1, ch));
  if (payload.size() > 40) *os << "...";
}

// Nested far deeper than any reply needs.
const std::string kDeepReply = R"({"id":"t","success":true,"data":)" + std::string(100000, '[') +
                               std::string(100000, ']') + "}";
// Only its first 4096 bytes are quoted.
const std::string kDeepQuoted =
    R"({"id":"t","success":true,"data":)" + std::string(4096 - 32, '[') + "… (200033 bytes)";

class DaemonResponseRejects : public ::testing::TestWithParam<BadReply> {};

TEST_P(DaemonResponseRejects, WithTheParseErrorText) {
  const auto& c = GetParam();
  auto reply = DaemonResponse::parse(c.payload);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), BrowserError::Kind::Daemon);
  const std::string text = reply.error().display();
  EXPECT_TRUE(text.starts_with("Daemon error: Parse: ")) << text;
  EXPECT_NE(text.find(c.reader_says), std::string::npos) << text;
  EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << text;
  // The payload is quoted as any peer's text is: a deep reply only in part.
  const std::string quoted = c.quoted ? c.quoted : c.payload;
  EXPECT_TRUE(text.ends_with(" — payload: " + quoted)) << text;
  // Read in chunks of a few bytes, the reply fails alike.
  auto in_chunks = DaemonResponse::parse_chunks(testing::line_chunks(c.payload, 5));
  ASSERT_FALSE(in_chunks.has_value());
  EXPECT_EQ(in_chunks.error().display(), text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DaemonResponseRejects,
    ::testing::Values(
        BadReply{R"({"id":"t"})", "missing field `success`"},
        BadReply{R"({"success":true})", "missing field `id`"},
        BadReply{R"({"Id":"t","success":true})", "missing field `id`"},
        BadReply{R"({"id":"t","success":"true"})", "expected a boolean"},
        BadReply{R"({"id":"t","success":1})", "expected a boolean"},
        BadReply{R"({"id":7,"success":true})", "expected a string"},
        BadReply{R"({"id":"t","success":true,"error":{}})", "expected a string"},
        BadReply{R"({"id":"t","id":"t","success":true})", "duplicate field `id`"},
        BadReply{R"({"id":"t","success":true,"data":null,"data":1})", "duplicate field `data`"},
        BadReply{R"([])", "expected struct DaemonResponse"},
        BadReply{R"("ok")", "expected struct DaemonResponse"},
        BadReply{R"(42)", "expected struct DaemonResponse"},
        BadReply{R"(null)", "expected struct DaemonResponse"},
        BadReply{R"({"id":"t","success":true} x)", "expected end of input"},
        BadReply{R"({"id":"t","success":true}{})", "expected end of input"},
        BadReply{R"({"id":"t",)", "expected string literal"},
        BadReply{"  not json  ", "invalid literal", "not json"},
        BadReply{"", "unexpected end of input"},
        BadReply{kDeepReply.c_str(), "recursion limit exceeded", kDeepQuoted.c_str()}));

// The reply object holds at most 127 levels of arrays and objects, in the
// data it keeps and in a value it skips alike; one level more fails the read.
TEST(DaemonResponseTest, NestingBoundIsExact) {
  struct Case {
    std::string key;
    int levels;
    bool reads;
  };
  for (const Case& c : {Case{"data", 127, true}, Case{"data", 128, false}, Case{"extra", 127, true},
                        Case{"extra", 128, false}}) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.levels));
    // Arrays and objects by turns, so that both count towards the bound.
    std::string value, closing;
    for (int level = 0; level < c.levels; ++level) {
      value += level % 2 ? R"({"k":)" : "[";
      closing.insert(0, level % 2 ? "}" : "]");
    }
    if (c.levels % 2 == 0) value += "0";  // the last level opened is an object: give it a value
    auto reply = DaemonResponse::parse(R"({"id":"t","success":true,")" + c.key + "\":" + value +
                                       closing + "}");
    if (!c.reads) {
      ASSERT_FALSE(reply.has_value());
      EXPECT_NE(reply.error().detail().find("recursion limit exceeded"), std::string::npos)
          << reply.error().detail().substr(0, 200);
      continue;
    }
    ASSERT_TRUE(reply.has_value()) << reply.error().detail().substr(0, 200);
    if (c.key != "data") {
      EXPECT_FALSE(reply->data.has_value());
      continue;
    }
    ASSERT_TRUE(reply->data.has_value());
    int depth = 0;
    const nlohmann::json* at = &*reply->data;
    while (at->is_structured()) {
      ++depth;
      if (at->empty()) break;
      at = at->is_array() ? &at->front() : &at->at("k");
    }
    EXPECT_EQ(depth, c.levels);
  }
}

TEST(DaemonResponseTest, NamesWhereReadingStopped) {
  auto reply = DaemonResponse::parse(R"({"id":"t","id":"u","success":true})");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(
      reply.error().detail(),
      R"(Parse: duplicate field `id` at line 1 column 14 — payload: {"id":"t","id":"u","success":true})");
}

// The parser stops after the first byte of "é"; its quote of what it read
// leaves that half character out.
TEST(DaemonResponseTest, QuotesWholeCharactersOnly) {
  auto reply = DaemonResponse::parse("{\"id\":\xc3\xa9,\"success\":true}");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(support::is_valid_utf8(reply.error().detail())) << reply.error().detail();
  EXPECT_TRUE(reply.error().detail().starts_with(
      "Parse: syntax error while parsing value - invalid literal; last read: '\"id\":' at line "
      "1 column 7 — payload: "))
      << reply.error().detail();
}

TEST(DaemonResponseTest, ShowsOnlyTheStartOfAHugeBadReply) {
  const std::string garbage = "{\"id\":\"t\"" + std::string(4 << 20, 'x');
  auto reply = DaemonResponse::parse(garbage);
  ASSERT_FALSE(reply.has_value());
  const std::string text = reply.error().detail();
  EXPECT_LT(text.size(), 5u * 1024) << text.size();
  EXPECT_NE(text.find(" — payload: {\"id\":\"t\"xxx"), std::string::npos);
  EXPECT_TRUE(text.ends_with(fmt::format("x… ({} bytes)", garbage.size())))
      << text.substr(text.size() - 40);
}

// A reply of a great many values costs what it keeps of them: next to
// nothing for a key it skips, and for data kept whole (within its bound) no
// more than the JSON library's own tree of the same text.
TEST(DaemonResponseTest, AWideReplyCostsWhatItKeeps) {
  constexpr std::size_t kWide = std::size_t{8} << 20;
  const auto reply = [&](const char* key, const std::string& element) {
    std::string text = R"({"id":"t","success":true,")" + std::string(key) + R"(":[)";
    text.reserve(kWide + 64);
    while (text.size() + element.size() + 3 < kWide) text += element + ",";
    return text + element + "]}";
  };
  const auto growth_kb = [](const std::function<void()>& work) {
    const auto growth = testing::peak_growth_kb_in_child(work);
    EXPECT_TRUE(growth.has_value()) << growth.error();
    return growth.value_or(std::numeric_limits<long>::max());
  };
  const std::pair<const char*, std::string> skipped[] = {
      {"zeros", reply("extra", "0")},
      {"objects", reply("extra", R"({"id":"t","success":1,"data":[]})")},
  };
  const std::string text(200, 't');  // a line of a page's text
  const std::pair<const char*, std::string> kept[] = {
      {"strings", reply("data", "\"" + text + "\"")},
      {"objects", reply("data", R"({"ref":"e1","text":")" + text + "\"}")},
  };
  // The line in chunks, as the client reads it.
  const auto parse = [](std::deque<support::MappedText>& chunks) {
    return [&chunks] { ASSERT_TRUE(DaemonResponse::parse_chunks(std::move(chunks)).has_value()); };
  };
  for (const auto& [name, line] : skipped) {
    SCOPED_TRACE(name);
    auto chunks = testing::line_chunks(line);
    EXPECT_LT(growth_kb(parse(chunks)), static_cast<long>(line.size() / 1024 / 4));
  }
  for (const auto& [name, line] : kept) {
    SCOPED_TRACE(name);
    const long tree = growth_kb([&] { EXPECT_TRUE(nlohmann::json::parse(line).is_object()); });
    auto chunks = testing::line_chunks(line);
    EXPECT_LE(growth_kb(parse(chunks)), tree + tree / 4);
  }
}

// `element`s joined by commas as a reply's data array, `bytes` long in all.
std::string data_reply(std::string_view element, std::size_t bytes) {
  std::string text = R"({"id":"t","success":true,"data":[)";
  text.reserve(bytes);
  while (text.size() + element.size() + 3 < bytes) text.append(element).push_back(',');
  return text.append(element).append("]}");
}

// Small values cost the JSON library many times their text (an empty object
// in an array about 64 bytes for its 3), so data that would cost more than
// four times the reply (and more than 4 MiB) is refused as it is read.
TEST(DaemonResponseTest, RefusesDataThatWouldCostTooMuch) {
  const std::string long_text(200, 'w');
  const struct {
    const char* name;
    std::string element;
    std::size_t bytes;
    bool reads;
  } cases[] = {
      {"empty objects", "{}", 8 << 20, false},
      {"empty arrays", "[]", 8 << 20, false},
      {"zeros", "0", 8 << 20, false},
      {"small objects", R"({"ref":"e1","name":"link"})", 8 << 20, false},
      {"long strings", "\"" + long_text + "\"", 8 << 20, true},
      {"objects of long text", R"({"ref":"e1","text":")" + long_text + "\"}", 8 << 20, true},
      {"a small reply of small objects", R"({"ref":"e1","name":"link"})", 100 << 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = data_reply(c.element, c.bytes);
    const auto reply = DaemonResponse::parse(line);
    if (c.reads) {
      ASSERT_TRUE(reply.has_value()) << reply.error().detail().substr(0, 200);
      EXPECT_TRUE(reply->data->is_array());
      continue;
    }
    ASSERT_FALSE(reply.has_value());
    const std::string& text = reply.error().detail();
    EXPECT_TRUE(text.starts_with(fmt::format(
        "Parse: value kept whole would take more than {} bytes of memory at line 1 column ",
        4 * line.size())))
        << text.substr(0, 200);
    EXPECT_NE(text.find(" — payload: {\"id\":\"t\""), std::string::npos);
  }
}

TEST(DaemonResponseTest, ALineOfSmallValuesCostsAtMostFourTimesItsSize) {
  for (const std::string_view element : {"{}", "[]", "0", "\"s\"", R"({"a":0})"}) {
    SCOPED_TRACE(element);
    // Just under the client's line bound.
    const std::string line = data_reply(element, (std::size_t{64} << 20) - 16);
    auto chunks = testing::line_chunks(line);  // as the client reads it
    const auto growth_kb = testing::peak_growth_kb_in_child([&] {
      EXPECT_FALSE(DaemonResponse::parse_chunks(std::move(chunks)).has_value())
          << "the line was read";
    });
    ASSERT_TRUE(growth_kb.has_value()) << growth_kb.error();
    EXPECT_LE(*growth_kb, static_cast<long>(4 * line.size() / 1024));
  }
}

// The reader's message quotes what it read last, here a string of a
// megabyte holding DEL and a C1 control: it is quoted as the payload is.
TEST(DaemonResponseTest, QuotesTheReadersMessageBoundedAndEscaped) {
  const std::string bad = "{\"id\":\"\x7f\xc2\x9b" + std::string(1 << 20, 's') + "\x01\"}";
  const auto reply = DaemonResponse::parse(bad);
  ASSERT_FALSE(reply.has_value());
  const std::string& text = reply.error().detail();
  EXPECT_LT(text.size(), 2 * support::kMaxQuotedBytes + 200);
  const std::string message = text.substr(0, text.find(" — payload: "));
  EXPECT_TRUE(
      message.starts_with("Parse: syntax error while parsing value - invalid string: "
                          "control character U+0001 (SOH) must be escaped to \\u0001; "
                          "last read: '\"\\u007f\\u009bsss"))
      << message.substr(0, 200);
  // Cut, with the size of the whole message; the position is ours.
  EXPECT_NE(message.find("sss… (10487"), std::string::npos) << message.substr(4000);
  EXPECT_TRUE(message.ends_with(fmt::format(" bytes) at line 1 column {}", bad.size() - 2)))
      << message.substr(message.size() - 100);
  EXPECT_EQ(text.find('\x7f'), std::string::npos);
  EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
}

// A reply's data as a daemon may send it: the members the client reads, and
// `extra` members (name, JSON text) before and after them.
std::string data_line(const std::vector<std::pair<std::string, std::string>>& extra_before,
                      const std::vector<std::pair<std::string, std::string>>& extra_after = {}) {
  std::string data = "{";
  const auto add = [&](const std::string& name, const std::string& value) {
    if (data.size() > 1) data += ',';
    data += "\"" + name + "\":" + value;
  };
  for (const auto& [name, value] : extra_before) add(name, value);
  add("snapshot", "\"- heading \\\"Docs\\\" [e1]\\n- link \\\"Next\\\" [e2]\"");
  add("url", "\"https://a.test/\"");
  add("title", "\"A\"");
  add("screenshot", "\"iVBOR\"");
  add("tabs", "[{\"id\":1},{\"id\":2}]");
  for (const auto& [name, value] : extra_after) add(name, value);
  return R"({"id":"t","success":true,"data":)" + data + "}}";
}

const nlohmann::json kReadMembers = nlohmann::json::parse(
    R"({"snapshot":"- heading \"Docs\" [e1]\n- link \"Next\" [e2]","url":"https://a.test/",)"
    R"("title":"A","screenshot":"iVBOR","tabs":[{"id":1},{"id":2}]})");

// `count` small objects as a JSON array: some 40 bytes of text each, and
// some 550 bytes each kept as the JSON library's tree.
std::string small_objects(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i)
    text += fmt::format(R"({}{{"ref":"e{}","role":"link","name":"x"}})", i ? "," : "", i);
  return text + "]";
}

// Keeping data whole may cost at most four times the line (and 4 MiB); past
// that, the members no operation reads are read but not kept, wherever they
// stand, and the reply is read. Below it nothing is left out.
TEST(DaemonResponseTest, MembersNoOperationReadsAreLetGoPastTheBound) {
  const std::string objects = small_objects(10000);
  const struct {
    const char* name;
    std::string line;
    bool whole;  // the data as sent, else only the members read
  } cases[] = {
      {"no other member", data_line({}), true},
      {"a small one", data_line({{"extra", R"({"clicked":true})"}}), true},
      {"1,000 small objects", data_line({{"extra", small_objects(1000)}}), true},
      {"10,000 small objects before", data_line({{"extra", objects}}), false},
      {"10,000 small objects after", data_line({}, {{"extra", objects}}), false},
      {"halves before and after",
       data_line({{"a", small_objects(5000)}, {"b", "1"}}, {{"c", small_objects(5000)}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = DaemonResponse::parse(c.line);
    ASSERT_TRUE(reply.has_value()) << reply.error().detail().substr(0, 200);
    ASSERT_TRUE(reply->data.has_value());
    if (c.whole)
      EXPECT_EQ(*reply->data, nlohmann::json::parse(c.line)["data"]);
    else
      EXPECT_EQ(*reply->data, kReadMembers);
  }
  // The members read stay bounded as any data is.
  const std::string line = R"({"id":"t","success":true,"data":{"tabs":)" + objects + "}}";
  const auto reply = DaemonResponse::parse(line);
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().detail().starts_with(
      "Parse: value kept whole would take more than 4194304 bytes of memory at line 1 column "))
      << reply.error().detail().substr(0, 200);
}

// A member that is not kept is still read: bad syntax and nesting past the
// bound fail the reply as anywhere else, with the texts and at the places
// they have where the bound is not passed (there a string of the same length
// stands in place of the small objects).
TEST(DaemonResponseTest, AMemberLetGoIsStillRead) {
  const std::string objects = small_objects(10000);
  const std::string same_length = "\"" + std::string(objects.size() - 2, 'x') + "\"";
  std::string deep = "0";
  for (int level = 0; level < 127; ++level) deep = "[" + deep + "]";
  using Make = std::function<std::string(const std::string&)>;
  const struct {
    const char* name;
    Make line;
  } cases[] = {
      {"bad syntax after",
       [](const std::string& many) {
         return data_line({{"extra", many}}, {{"bad", "[1,,2]"}});
       }},
      {"bad syntax inside",
       [](const std::string& many) {
         return data_line({{"extra", "[" + many + ",}]"}});
       }},
      {"too deep after",
       [&](const std::string& many) {
         return data_line({{"extra", many}}, {{"deep", deep}});
       }},
      {"too deep inside",
       [&](const std::string& many) {
         return data_line({{"extra", "[" + many + "," + deep + "]"}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = c.line(objects);
    const auto reply = DaemonResponse::parse(line);
    ASSERT_FALSE(reply.has_value());
    const auto within_bound = DaemonResponse::parse(c.line(same_length));
    ASSERT_FALSE(within_bound.has_value());
    const std::string& kept_whole = within_bound.error().detail();
    const std::string message = kept_whole.substr(0, kept_whole.find(" — payload: "));
    EXPECT_TRUE(message.find("syntax error") != std::string::npos ||
                message.find("recursion limit exceeded") != std::string::npos)
        << message;
    EXPECT_EQ(reply.error().detail(), message + " — payload: " + support::quote_peer_text(line));
  }
}

// A member of 30 MiB of zeros that no operation reads is read, and costs no
// more at its height than data that is refused: the part kept before the
// bound was passed, then let go.
TEST(DaemonResponseTest, AHugeMemberOfZerosStaysBounded) {
  std::string line = R"({"id":"t","success":true,"data":{"zeros":[)";
  line.reserve((std::size_t{30} << 20) + 8);
  while (line.size() < (std::size_t{30} << 20)) line += "0,";
  line += "0]}}";
  auto chunks = testing::line_chunks(line);  // as the client reads it
  const auto growth_kb = testing::peak_growth_kb_in_child([&] {
    const auto reply = DaemonResponse::parse_chunks(std::move(chunks));
    ASSERT_TRUE(reply.has_value()) << reply.error().detail().substr(0, 200);
    EXPECT_EQ(*reply->data, nlohmann::json::object());
  });
  ASSERT_TRUE(growth_kb.has_value()) << growth_kb.error();
  EXPECT_LE(*growth_kb, static_cast<long>(4 * line.size() / 1024));
}

TEST(DaemonResponseTest, DebugTextShowsEveryField) {
  auto reply = DaemonResponse::parse(R"({"id":"t1","success":true,"data":{"a":1}})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->debug_text(),
            R"(DaemonResponse { id: "t1", success: true, data: {"a":1}, error: absent })");
}

}  // namespace
}  // namespace talvoren::browser
