/*
 * Tests for ToolExecutor. They register tools, either the built-in set or ScriptedTool instances
 * with a fixed answer. They check that the executor lists definitions with exact schemas and
 * descriptions, and that it turns each call into a ToolResult carrying the call id, success flag,
 * output and error. A CaptureSink records the log lines, so tests can check their level, text and
 * span. The last test checks the errors for missing or wrongly typed required arguments, across
 * the built-in tools.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "agent/tool_executor.hpp"
#include "support/log.hpp"

namespace talvoren::agent {
namespace {

using core::Json;
using support::log::CaptureSink;
using support::log::Level;

// A tool whose answer and name are chosen by the test.
class ScriptedTool : public Tool {
 public:
  // `answer` may hold a value or an unexpected error, and `execute` returns it unchanged on every
  // call.
  ScriptedTool(std::string name, std::expected<std::string, std::string> answer)
      : name_(std::move(name)), answer_(std::move(answer)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "scripted " + name_; }
  Json parameters() const override { return Json{{"type", "object"}}; }
  std::expected<std::string, std::string> execute(Json args) override {
    // `args` is taken by value. The test below checks that the caller's `call.arguments` never
    // gains "touched", so the executor passes a copy.
    args["touched"] = true;  // the caller's arguments must not see this
    return answer_;
  }

 private:
  std::string name_;
  std::expected<std::string, std::string> answer_;
};

// clang-format off
const char* const kBuiltinSchemas = R"json({
  "read": {"type": "object", "required": ["file_path"], "properties": {
    "file_path": {"type": "string", "description": "Path to the file to read"},
    "offset": {"type": "integer", "description": "Line number to start from (1-indexed)", "default": 1},
    "limit": {"type": "integer", "description": "Maximum number of lines to read", "default": 500},
    "line_numbers": {"type": "boolean", "description": "Show line numbers next to each line", "default": true}}},
  "write": {"type": "object", "required": ["file_path", "content"], "properties": {
    "file_path": {"type": "string", "description": "Path to the file to write"},
    "content": {"type": "string", "description": "Content to write to the file"}}},
  "edit": {"type": "object", "required": ["file_path", "old_string", "new_string"], "properties": {
    "file_path": {"type": "string", "description": "Path to the file to edit"},
    "old_string": {"type": "string", "description": "Exact text to find and replace"},
    "new_string": {"type": "string", "description": "Replacement text"}}},
  "bash": {"type": "object", "required": ["command"], "properties": {
    "command": {"type": "string", "description": "The shell command to execute"},
    "workdir": {"type": "string", "description": "Working directory (default: current dir)", "default": "."},
    "description": {"type": "string", "description": "Brief description of what this command does (for audit log)"}}},
  "grep": {"type": "object", "required": ["pattern"], "properties": {
    "pattern": {"type": "string", "description": "Regex pattern to search for"},
    "path": {"type": "string", "description": "Directory or file to search in", "default": "."},
    "file_glob": {"type": "string", "description": "Filter file types (e.g., '*.rs', '*.py')", "default": ""},
    "max_results": {"type": "integer", "description": "Maximum number of results", "default": 50}}},
  "find": {"type": "object", "required": ["pattern"], "properties": {
    "pattern": {"type": "string", "description": "Glob pattern to search for (e.g., '*.rs', '*config*')"},
    "path": {"type": "string", "description": "Directory to search in", "default": "."},
    "max_results": {"type": "integer", "description": "Maximum number of results", "default": 50}}},
  "ls": {"type": "object", "properties": {
    "path": {"type": "string", "description": "Directory path to list", "default": "."},
    "long": {"type": "boolean", "description": "Show detailed listing (permissions, size, date)", "default": false},
    "all": {"type": "boolean", "description": "Show hidden files", "default": false}}}
})json";

// Descriptions keyed by tool name, compared exactly with each registered definition's description.
const char* const kBuiltinDescriptions = R"json({
  "read": "Read the contents of a file. Optionally show line numbers and limit output.",
  "write": "Write content to a file, creating parent directories if needed. Overwrites existing content.",
  "edit": "Apply a targeted find-and-replace edit to a file using fuzzy matching. Use this instead of rewriting entire files.",
  "bash": "Execute a shell command. Supports pipes, redirects, and any POSIX command. Timeout and output are capped for safety.",
  "grep": "Search file contents using regex patterns. Returns matching lines with file paths and line numbers.",
  "find": "Find files by name pattern (glob). Returns file paths sorted by modification time (newest first).",
  "ls": "List files and directories at a given path with size and modification time."
})json";
// clang-format on

TEST(ToolRegistry, BuiltinsListSevenDefinitionsWithExactSchemas) {
  // `logs` collects the log records that the checks below look for.
  CaptureSink logs;
  ToolExecutor registry;
  EXPECT_TRUE(registry.definitions().empty());
  registry.register_builtins();
  EXPECT_TRUE(logs.contains(Level::Debug, "Registered 7 built-in tools"));
  EXPECT_TRUE(logs.contains(Level::Debug, "Registering tool: bash"));

  const Json schemas = Json::parse(kBuiltinSchemas);
  const Json descriptions = Json::parse(kBuiltinDescriptions);
  const auto definitions = registry.definitions();
  // There are exactly seven definitions, and each name must be a key of `schemas`, so no built-in
  // can be missing or extra.
  ASSERT_EQ(definitions.size(), 7u);
  for (const auto& definition : definitions) {
    SCOPED_TRACE(definition.name);
    ASSERT_TRUE(schemas.contains(definition.name));
    EXPECT_EQ(definition.parameters, schemas[definition.name]);
    EXPECT_EQ(definition.description, descriptions[definition.name].get<std::string>());
  }
}

TEST(ToolRegistry, SameNameReplacesTheEarlierTool) {
  CaptureSink logs;
  ToolExecutor registry;
  registry.register_tool(std::make_unique<ScriptedTool>("echo", "first"));
  registry.register_tool(std::make_unique<ScriptedTool>("echo", "second"));
  // Registering a second tool named "echo" leaves one definition, and calls reach the later tool.
  EXPECT_EQ(registry.definitions().size(), 1u);
  EXPECT_EQ(registry.execute({"c1", "echo", Json::object()}).output, "second");
  const auto records = logs.records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& r) { return r.message == "Registering tool: echo"; }),
            2);
}

TEST(ToolRegistry, UnknownToolIsNotAvailable) {
  CaptureSink logs;
  ToolExecutor registry;
  registry.register_builtins();
  // The lookup is case-sensitive, so "READ" does not find "read".
  for (const char* name : {"nope", "READ"}) {
    const ToolResult result = registry.execute({"call-7", name, Json::object()});
    EXPECT_EQ(result.tool_call_id, "call-7");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.output, "");
    // The error returned to the caller ("is not available") differs from the warning text logged
    // ("not found").
    EXPECT_EQ(result.error, fmt::format("Tool '{}' is not available", name));
    EXPECT_TRUE(logs.contains(Level::Warn, fmt::format("Tool '{}' not found", name)));
  }
}

TEST(ToolRegistry, SuccessAndFailureBecomeResultsWithLogLinesInsideTheSpan) {
  CaptureSink logs;
  ToolExecutor registry;
  registry.register_tool(std::make_unique<ScriptedTool>("euro", "€"));
  registry.register_tool(
      std::make_unique<ScriptedTool>("broken", std::unexpected(std::string("boom"))));

  const core::ToolCall call{"c1", "euro", Json{{"b", 2}, {"a", "x"}}};
  const ToolResult ok = registry.execute(call);
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.output, "€");
  EXPECT_EQ(ok.error, std::nullopt);
  EXPECT_FALSE(call.arguments.contains("touched"));
  // The logged arguments have their keys in sorted order, "a" before "b", whatever order the call
  // gave.
  EXPECT_TRUE(logs.contains(Level::Debug, R"(Executing tool 'euro' with args: {"a":"x","b":2})"));
  // The size is in bytes: "€" is 3 bytes in UTF-8.
  EXPECT_TRUE(logs.contains(Level::Debug, "Tool 'euro' succeeded (3 bytes)"));

  // Null arguments still reach a tool that requires none.
  const ToolResult failed = registry.execute({"c2", "broken", Json()});
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.output, "");
  EXPECT_EQ(failed.error, "boom");
  EXPECT_TRUE(logs.contains(Level::Error, "Tool 'broken' failed: boom"));

  for (const auto& record : logs.records()) {
    // Registration lines are skipped, since they are logged outside any call. Every other record
    // carries exactly one span, the tool_exec span.
    if (record.message.starts_with("Registering")) continue;
    SCOPED_TRACE(record.message);
    ASSERT_EQ(record.spans.size(), 1u);
    EXPECT_TRUE(record.spans[0].starts_with("tool_exec{tool="));
  }
}

TEST(ToolRegistry, MissingRequiredArgumentsAreNamedInOrder) {
  ToolExecutor registry;
  registry.register_builtins();
  struct Case {
    const char* tool;
    const char* args;
    const char* error;
  };
  // Arguments that are not an object, an array or null, count as missing. A null or wrongly typed
  // value counts as missing. The first missing name in each tool's order is reported, so write
  // without file_path names file_path even though content is present.
  const Case cases[] = {
      {"read", "{}", "'file_path' is required (string)"},
      {"read", R"({"file_path": 5})", "'file_path' is required (string)"},
      {"read", R"(["file_path"])", "'file_path' is required (string)"},
      {"write", R"({"content": "x"})", "'file_path' is required (string)"},
      {"write", R"({"file_path": "x"})", "'content' is required (string)"},
      {"edit", R"({"old_string": "a", "new_string": "b"})", "'file_path' is required (string)"},
      {"edit", R"({"file_path": "x", "new_string": "b"})", "'old_string' is required (string)"},
      {"edit", R"({"file_path": "x", "old_string": null})", "'old_string' is required (string)"},
      {"edit", R"({"file_path": "x", "old_string": "a"})", "'new_string' is required (string)"},
      {"edit", R"({"file_path": "x", "old_string": "", "new_string": "b"})",
       "'old_string' must not be empty"},
      {"bash", R"({"command": ["ls"]})", "'command' is required (string)"},
      {"grep", R"({"path": "."})", "'pattern' is required (string)"},
      {"find", "null", "'pattern' is required (string)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.tool, c.args));
    const ToolResult result = registry.execute({"id", c.tool, Json::parse(c.args)});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, c.error);
  }
}

}  // namespace
}  // namespace talvoren::agent
