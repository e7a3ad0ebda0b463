/*
 * Feeds mutated configuration documents to the nested TOML, flat TOML and YAML readers and
 * requires each reader to return either a record or a non-empty error message. Each round takes
 * the three seeds in turn, applies one to three random mutations from mutate, and hands the result
 * to all three readers. The seeds mix tables, arrays, inline tables, a date and YAML anchors and
 * merge keys.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/config_records.hpp"
#include "core/flat_config.hpp"

namespace talvoren::core {
namespace {

const char* const kSeeds[] = {
    R"([agent]
name = "talvoren"
max_tokens = 4096
temperature = 0.7
[providers]
default = "openai"
[providers.openai]
api_key = "sk"
list = [1, 2.5, "x", { a = 1979-05-27 }]
[platform.discord]
guild_id = 42
gateway = [true, 8765, "h"]
)",
    R"([provider]
kind = "ollama"
base_url = "http://127.0.0.1:11434"
model = "m"
max_tokens = 10
[agent]
name = "a"
)",
    R"(base: &b {model: m, n: [1, 2, {x: y}]}
agent:
  name: "quoted"
  max_tokens: 0x10
  <<: *b
providers:
  default: ollama
  ollama: *b
  openai: {api_key: 123, list: [a, -1, .nan, ~x]}
platform:
  telegram: ~
  discord: {guild_id: 5, bot_token: 't'}
memory: {path: null, auto_compress: True}
)",
};

std::string mutate(std::string doc, std::mt19937& rng) {
  // pick(n) draws uniformly from 0 to n inclusive, so pick(4) chooses among five cases, the fifth
  // being the default branch.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  switch (pick(4)) {
    case 0:  // truncation
      doc.resize(pick(doc.size()));
      break;
    case 1:  // random bytes overwritten
      for (std::size_t i = 0, n = 1 + pick(8); i < n && !doc.empty(); ++i) {
        // doc is non-empty here, so pick(doc.size() - 1) is a valid index. pick(255) covers every
        // byte value.
        doc[pick(doc.size() - 1)] = static_cast<char>(pick(255));
      }
      break;
    case 2: {  // structural characters inserted
      static const std::string kChars = "[]{}\"'&*:,-=#\n\\.~!|>0";
      for (std::size_t i = 0, n = 1 + pick(8); i < n; ++i) {
        // pick(doc.size()) may equal the size, which appends the character at the end.
        doc.insert(pick(doc.size()), 1, kChars[pick(kChars.size() - 1)]);
      }
      break;
    }
    case 3: {  // deep nesting
      // Depth ranges from 100 to 2100 levels of one of the four openers chosen by pick(3).
      const std::size_t depth = 100 + pick(2000);
      const char* opens[] = {"[", "{a: ", "- ", "a = ["};
      const std::string open = opens[pick(3)];
      std::string nest;
      for (std::size_t i = 0; i < depth; ++i) nest += open;
      doc.insert(pick(doc.size()), "\nproviders:\n  openai: " + nest + "\n");
      break;
    }
    default:  // a line duplicated
      // With no newline, find gives npos, and npos + 1 wraps to 0, so nothing is appended.
      doc += doc.substr(0, doc.find('\n') + 1);
  }
  return doc;
}

TEST(ConfigFuzzTest, MalformedDocumentsGiveAnErrorOrARecord) {
  // A fixed seed makes every run apply the same mutations, so a failing document repeats.
  std::mt19937 rng(20240527);
  int failures = 0, records = 0;
  for (int round = 0; round < 400; ++round) {
    std::string doc = kSeeds[round % 3];
    // Rounds 0, 1 and 2 apply one, two and three mutations, and the pattern repeats.
    for (int n = 1 + round % 3; n > 0; --n) doc = mutate(std::move(doc), rng);
    auto toml = TalvorenConfig::from_toml_str(doc);
    auto flat = FlatConfig::from_toml_str(doc);
    auto yaml = TalvorenConfig::from_yaml_str(doc);
    for (const std::string* error : {toml ? nullptr : &toml.error(), flat ? nullptr : &flat.error(),
                                     yaml ? nullptr : &yaml.error()}) {
      if (error == nullptr) {
        ++records;
      } else {
        ++failures;
        EXPECT_FALSE(error->empty()) << doc;
      }
    }
  }
  // Both counters must move: the mutations must break some documents and leave others readable.
  EXPECT_GT(failures, 0);
  EXPECT_GT(records, 0);
}

}  // namespace
}  // namespace talvoren::core
