/*
 * Parses one YAML document into a `YamlDocument` by pulling libyaml events in order and turning
 * each scalar, alias and collection start into a node appended to a flat vector. A stack of open
 * collections gives each new node its parent through `attach`, and a node attached with no
 * collection open becomes the root. Anchors map names to node indexes, and an alias stores an
 * index rather than a copy of the tree. Each failure returns a message that ends with a position
 * from `yaml_position`.
 */
#include "core/yaml_document.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <map>
#include <memory>

namespace talvoren::core {
namespace {

YamlMark to_mark(const yaml_mark_t& mark) { return {mark.index, mark.line, mark.column}; }

std::string syntax_error(const yaml_parser_t& parser) {
  std::string text = parser.problem != nullptr ? parser.problem : "unknown YAML error";
  if (parser.error == YAML_READER_ERROR) {
    return text + fmt::format(" at position {}", parser.problem_offset);
  }
  text += yaml_position(to_mark(parser.problem_mark));
  if (parser.context != nullptr) {
    text += fmt::format(", {}", parser.context);
    const auto& c = parser.context_mark;
    const auto& p = parser.problem_mark;
    if (c.index != p.index || c.line != p.line || c.column != p.column) {
      text += yaml_position(to_mark(c));
    }
  }
  return text;
}

// Owns the parser so that every return path deletes it.
struct ParserHandle {
  yaml_parser_t parser;
  ParserHandle() { yaml_parser_initialize(&parser); }
  ~ParserHandle() { yaml_parser_delete(&parser); }
};

// Each loop iteration's event is deleted when its handle leaves scope, early returns included,
// which is why a scalar's text is copied out first.
struct EventHandle {
  yaml_event_t event;
  ~EventHandle() { yaml_event_delete(&event); }
};

const char* anchor_of(const yaml_event_t& e) {
  switch (e.type) {
    case YAML_SCALAR_EVENT:
      return reinterpret_cast<const char*>(e.data.scalar.anchor);
    case YAML_SEQUENCE_START_EVENT:
      return reinterpret_cast<const char*>(e.data.sequence_start.anchor);
    case YAML_MAPPING_START_EVENT:
      return reinterpret_cast<const char*>(e.data.mapping_start.anchor);
    default:
      return nullptr;
  }
}

}  // namespace

std::string yaml_position(const YamlMark& mark) {
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

std::expected<YamlDocument, std::string> parse_yaml_document(std::string_view text) {
  ParserHandle handle;
  yaml_parser_set_input_string(&handle.parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  YamlDocument doc;
  std::map<std::string, std::size_t> anchors;
  struct Open {
    std::size_t node;
    std::string anchor;
  };
  std::vector<Open> open;
  int documents = 0;

  // Adds a finished or opened node under the innermost open collection.
  auto attach = [&](std::size_t index) {
    // Only one document is admitted, so the one node attached at top level is the root.
    if (open.empty()) {
      doc.root = index;
    } else {
      doc.nodes[open.back().node].children.push_back(index);
    }
  };

  while (true) {
    EventHandle e;
    if (yaml_parser_parse(&handle.parser, &e.event) == 0) {
      return std::unexpected(syntax_error(handle.parser));
    }
    // Counts every event, stream and document markers included.
    ++doc.event_count;
    const auto type = e.event.type;
    if (type == YAML_STREAM_END_EVENT) break;
    // A second document start is refused before any of its content is read.
    if (type == YAML_DOCUMENT_START_EVENT && ++documents > 1) {
      return std::unexpected(std::string(
          "deserializing from YAML containing more than one document is not supported"));
    }
    const YamlMark mark = to_mark(e.event.start_mark);
    const char* anchor = anchor_of(e.event);

    switch (type) {
      case YAML_SCALAR_EVENT: {
        YamlNode node;
        node.mark = mark;
        node.text.assign(reinterpret_cast<const char*>(e.event.data.scalar.value),
                         e.event.data.scalar.length);
        // Only an unquoted, untagged scalar is marked plain, so only such scalars are left for
        // core-schema resolution.
        node.plain = e.event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
                     e.event.data.scalar.tag == nullptr;
        doc.nodes.push_back(std::move(node));
        const auto index = doc.nodes.size() - 1;
        attach(index);
        // A scalar's anchor takes effect at once, and a later anchor of the same name replaces the
        // earlier one.
        if (anchor != nullptr) anchors[anchor] = index;
        break;
      }
      case YAML_ALIAS_EVENT: {
        const std::string name = reinterpret_cast<const char*>(e.event.data.alias.anchor);
        auto it = anchors.find(name);
        if (it == anchors.end()) return std::unexpected("unknown anchor" + yaml_position(mark));
        YamlNode node;
        node.kind = YamlNode::Kind::Alias;
        node.mark = mark;
        node.target = it->second;
        doc.nodes.push_back(std::move(node));
        attach(doc.nodes.size() - 1);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // `open.size()` is the number of collections enclosing the new one, so the 1025th nested
        // collection is refused before it is pushed.
        if (open.size() >= kMaxYamlNesting)
          return std::unexpected("recursion limit exceeded" + yaml_position(mark));
        YamlNode node;
        node.kind =
            type == YAML_SEQUENCE_START_EVENT ? YamlNode::Kind::Sequence : YamlNode::Kind::Mapping;
        node.mark = mark;
        doc.nodes.push_back(std::move(node));
        const auto index = doc.nodes.size() - 1;
        attach(index);
        open.push_back({index, anchor != nullptr ? anchor : ""});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // An end event with no open collection is ignored.
        if (open.empty()) break;
        auto& node = doc.nodes[open.back().node];
        // Two events for the start and the end, plus each child's span; an alias counts one, so
        // [a, *x] spans 2 + 1 + 1 = 4 however large x is.
        node.events = 2;
        for (auto child : node.children) node.events += doc.nodes[child].events;
        // An anchor names its node once the node is complete, so an alias
        // inside its own anchored node is unknown and no cycle can form.
        if (!open.back().anchor.empty()) anchors[open.back().anchor] = open.back().node;
        open.pop_back();
        break;
      }
      default:
        break;
    }
  }
  return doc;
}

}  // namespace talvoren::core
