/*
 * Implements the lenient argument readers and the schema builders. Every reader goes through
 * member, which yields nullptr for a non-object or a missing name. A present value of the wrong
 * JSON type falls back or fails just as a missing one does.
 */
#include "agent/tools/tool_args.hpp"

#include <fmt/format.h>

namespace talvoren::agent::tools {
namespace {

// The member, or nullptr when `args` is not an object or lacks it.
const core::Json* member(const core::Json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::expected<std::string, std::string> required_string(const core::Json& args,
                                                        std::string_view name) {
  const core::Json* value = member(args, name);
  // A present value of another type, such as 5, gives the same message as a missing one.
  if (value == nullptr || !value->is_string())
    return std::unexpected(fmt::format("'{}' is required (string)", name));
  return value->get<std::string>();
}

std::string optional_string(const core::Json& args, std::string_view name,
                            std::string_view fallback) {
  const core::Json* value = member(args, name);
  if (value == nullptr || !value->is_string()) return std::string(fallback);
  return value->get<std::string>();
}

std::optional<std::string> given_string(const core::Json& args, std::string_view name) {
  const core::Json* value = member(args, name);
  // Unlike optional_string, this lets the caller tell an absent value from the empty string, which
  // is returned as given.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::uint64_t optional_count(const core::Json& args, std::string_view name,
                             std::uint64_t fallback) {
  const core::Json* value = member(args, name);
  if (value == nullptr) return fallback;
  // An unsigned value is taken as is; a signed one only when it is 0 or more, so -3 and 5.5 both
  // give the fallback.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return fallback;
}

bool optional_flag(const core::Json& args, std::string_view name, bool fallback) {
  const core::Json* value = member(args, name);
  if (value == nullptr || !value->is_boolean()) return fallback;
  return value->get<bool>();
}

core::Json schema_property(std::string_view type, std::string_view description) {
  return core::Json{{"type", type}, {"description", description}};
}

core::Json schema_property(std::string_view type, std::string_view description,
                           core::Json default_value) {
  core::Json property = schema_property(type, description);
  property["default"] = std::move(default_value);
  return property;
}

core::Json object_schema(core::Json properties, std::initializer_list<std::string_view> required) {
  core::Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  // An empty required list leaves the member out entirely rather than writing an empty array.
  if (required.size() > 0) schema["required"] = required;
  return schema;
}

}  // namespace talvoren::agent::tools
