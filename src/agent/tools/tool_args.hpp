// Lenient reading of a tool call's JSON arguments, and the small pieces the
// built-in tools use to describe their arguments. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/types.hpp"

namespace talvoren::agent::tools {

// A required text argument: its value, or "'name' is required (string)" when it
// is missing or not a JSON string (an arguments value that is not an object
// has no members).
std::expected<std::string, std::string> required_string(const core::Json& args,
                                                        std::string_view name);
// An optional text argument: its value when it is a JSON string, else `fallback`.
std::string optional_string(const core::Json& args, std::string_view name,
                            std::string_view fallback);
// A text argument without a default: its value when it is a JSON string (the
// empty one included), else nothing.
std::optional<std::string> given_string(const core::Json& args, std::string_view name);
// An optional count: its value when it is a JSON integer that is not negative
// (5.0 is not an integer), else `fallback`.
std::uint64_t optional_count(const core::Json& args, std::string_view name, std::uint64_t fallback);
// An optional flag: its value when it is a JSON boolean, else `fallback`.
bool optional_flag(const core::Json& args, std::string_view name, bool fallback);

// One member of a schema's "properties": {"type", "description"} and, when
// given, "default".
core::Json schema_property(std::string_view type, std::string_view description);
core::Json schema_property(std::string_view type, std::string_view description,
                           core::Json default_value);

// A tool's argument schema: {"type": "object", "properties": ..., "required":
// [...]}, the last member only when something is required.
core::Json object_schema(core::Json properties, std::initializer_list<std::string_view> required);

}  // namespace talvoren::agent::tools
