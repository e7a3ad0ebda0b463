// One YAML document parsed into a flat tree of nodes (libyaml does the
// scanning). Aliases stay nodes that point at their anchored node, so nothing
// is copied and deep or repetitive input costs only what is read. A plain
// value; no shared state.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::core {

// How deeply collections may nest in a document at all, well above what any
// value that is read may have. libyaml's time grows with the square of the
// flow nesting depth, so a document is refused as soon as it goes deeper,
// before the rest of it is scanned.
inline constexpr std::size_t kMaxYamlNesting = 1024;

struct YamlMark {
  std::size_t index = 0;   // byte offset into the text
  std::size_t line = 0;    // 0-based
  std::size_t column = 0;  // 0-based
};

struct YamlNode {
  enum class Kind { Scalar, Sequence, Mapping, Alias };
  Kind kind = Kind::Scalar;
  YamlMark mark;
  std::string text;                   // Scalar
  bool plain = false;                 // Scalar: unquoted and untagged, so its meaning is resolved
  std::vector<std::size_t> children;  // Sequence: items; Mapping: key, value, key, value, ...
  std::size_t target = 0;             // Alias: the anchored node
  std::size_t events = 1;             // parse events this node spans
};

struct YamlDocument {
  std::vector<YamlNode> nodes;
  std::optional<std::size_t> root;  // none for an empty text
  std::size_t event_count = 0;
};

// Fails with the parser's description and position, "unknown anchor" for an
// alias whose anchor is not defined before it, "recursion limit exceeded"
// with its position for nesting past `kMaxYamlNesting`, or the
// more-than-one-document message.
std::expected<YamlDocument, std::string> parse_yaml_document(std::string_view text);

// " at line L column C" (1-based), the form every YAML failure uses.
std::string yaml_position(const YamlMark& mark);

}  // namespace talvoren::core
