#include "support/entry_list.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/record_reader.hpp"

namespace talvoren::support::json {
namespace {

struct Owner {
  std::string id;
  std::string name;
};

struct Item {
  std::string id;
  std::string name;
  std::optional<Owner> owner;
};

constexpr Field<Owner> kOwnerFields[] = {
    {"id", true, member<&Owner::id>},
    {"name", false, member<&Owner::name>},
};
constexpr RecordSpec<Owner> kOwner{"Owner", kOwnerFields};

constexpr Field<Item> kItemFields[] = {
    {"id", true, member<&Item::id>},
    {"name", false, member<&Item::name>},
    {"owner", false, member<&Item::owner, kOwner>},
};
constexpr RecordSpec<Item> kItem{"Item", kItemFields};

using Items = EntryList<Item, std::string>;

// Reads `text` as a list of items, each handed on as one line: the id it
// names ("-" for none), then "read" or why it is no item; a last line
// "list: " and why, when the list as a whole fails.
std::vector<std::string> handed_on(std::string_view text, std::size_t max_unnamed = SIZE_MAX) {
  std::vector<std::string> lines;
  const Items::Sink sink = [&](std::expected<Item, std::string>&& item,
                               std::optional<std::string>&& id) {
    lines.push_back(id.value_or("-") + ": " + (item ? std::string("read") : item.error()));
  };
  const Items items{kItem, "id", sink, max_unnamed};
  if (auto read_it = read(text, each(items)); !read_it)
    lines.push_back("list: " + read_it.error().message);
  return lines;
}

TEST(EntryList, EachElementIsHandedOnAsItsRecordOrItsErrorWithTheIdItNames) {
  struct Row {
    const char* element;
    const char* handed_on;  // null: not handed on
  };
  // Read as one list in this order, of which at most three elements naming
  // no id are handed on.
  const Row rows[] = {
      {R"({"id":"1","name":"a"})", "1: read"},
      {R"({"name":"b","id":"2","extra":[{"id":"x"}],"owner":null})", "2: read"},
      {R"({"id":"3","name":null})", "3: invalid type: null, expected a string"},
      // The id is watched for after a failure too.
      {R"({"name":null,"id":"4"})", "4: invalid type: null, expected a string"},
      // A failure deep inside is absorbed; the rest of the element is skipped
      // (a second type error, a container, a second id) but for its id.
      {R"({"id":"5","owner":{"id":"o","name":7,"more":[[{"id":"d"}]]},"name":[1],"id":"x"})",
       "5: invalid type: integer `7`, expected a string"},
      {R"({"owner":{"id":null,"name":"o"},"id":"6"})", "6: invalid type: null, expected a string"},
      {R"({"id":"7","owner":[{"id":"o"}]})", "7: invalid type: sequence, expected struct Owner"},
      // The first id wins.
      {R"({"id":"8","id":"88"})", "8: duplicate field `id`"},
      // Only the element's own key names it, and only with a value of the
      // id's type.
      {R"({"owner":{"id":"9"},"ID":"9"})", "-: missing field `id`"},
      {R"({"id":10})", "-: invalid type: integer `10`, expected a string"},
      {R"(0)", "-: invalid type: integer `0`, expected struct Item"},
      // The unnamed cap is reached: only elements naming an id go on.
      {R"([{"id":"12"}])", nullptr},
      {R"({"name":"c"})", nullptr},
      {R"("x")", nullptr},
      {R"({"id":"15","name":5})", "15: invalid type: integer `5`, expected a string"},
      {R"({"id":"16"})", "16: read"},
  };
  std::string list = "[";
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    list += (list.size() > 1 ? "," : "") + std::string(row.element);
    if (row.handed_on) expected.push_back(row.handed_on);
  }
  EXPECT_EQ(handed_on(list + "]", 3), expected);
}

TEST(EntryList, OnlyTheListAsAWholeFailsTheRead) {
  struct Case {
    std::string text;
    std::vector<std::string> handed_on;
  };
  // Arrays and objects by turns, `levels` deep in all.
  const auto nested = [](int levels) {
    std::string open, close;
    for (int level = 0; level < levels; ++level) {
      open += level % 2 ? "[" : R"({"k":)";
      close.insert(0, level % 2 ? "]" : "}");
    }
    return open + "0" + close;
  };
  const Case cases[] = {
      {R"( [ ] )", {}},
      {R"({"id":"1"})", {"list: invalid type: map, expected a sequence"}},
      {R"(null)", {"list: invalid type: null, expected a sequence"}},
      {R"([{"id":"1"},{"id":"2")",
       {"1: read",
        "list: parse error at line 1, column 22: syntax error while parsing object - "
        "unexpected end of input; expected '}'"}},
      // Too deep is not absorbed by the element: the list, the element and
      // its key's value hold 128 levels, one more fails the read.
      {R"([{"id":"1"},{"id":"2","x":)" + nested(126) + "}]", {"1: read", "2: read"}},
      {R"([{"id":"1"},{"id":"2","x":)" + nested(127) + "}]",
       {"1: read", "list: recursion limit exceeded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(handed_on(c.text), c.handed_on);
  }
}

TEST(EntryList, AWideListIsHandedOnElementByElement) {
  std::string wide = "[";
  for (int i = 0; i < 200000; ++i) wide += R"({"id":"1"},)";
  wide += R"({"id":"2"}])";
  std::size_t seen = 0;
  const Items::Sink count = [&](std::expected<Item, std::string>&& item,
                                std::optional<std::string>&&) { seen += item.has_value(); };
  ASSERT_TRUE(read(wide, each(Items{kItem, "id", count, 0})).has_value());
  EXPECT_EQ(seen, 200001u);

  // A list of what cannot be items is read to its end, and only the first
  // few are handed on.
  std::string zeros = "[0";
  for (int i = 0; i < 100000; ++i) zeros += ",0";
  std::vector<std::string> lines = handed_on(zeros + "]", 2);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"-: invalid type: integer `0`, expected struct Item",
                                      "-: invalid type: integer `0`, expected struct Item"}));
}

}  // namespace
}  // namespace talvoren::support::json
