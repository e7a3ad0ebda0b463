// Conversation records shared by every component: messages, tool calls and
// definitions, the context of one model request, and the agent's status.
// Plain copyable values; a copy shares nothing with its original.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::core {

using Json = nlohmann::json;
using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

enum class Role { System, User, Assistant, Tool };
std::string_view role_text(Role role);  // "system", "user", "assistant", "tool"

struct ToolCall {
  std::string id;
  std::string name;
  Json arguments;  // any JSON value, null included

  Json to_json() const;  // {"arguments", "id", "name"}
  bool operator==(const ToolCall&) const = default;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  Json parameters;  // a JSON Schema object

  Json to_json() const;  // {"description", "name", "parameters"}
  bool operator==(const ToolDefinition&) const = default;
};

struct Message {
  Role role = Role::User;
  std::string content;
  std::optional<std::vector<ToolCall>> tool_calls;
  std::optional<std::string> tool_call_id;
  Timestamp timestamp{};

  // Named `make` because `new` is reserved; stamps the current UTC time.
  static Message make(Role role, std::string_view content);
  static Message with_tool_calls(Message message, std::vector<ToolCall> calls);
  static Message with_tool_result(Message message, std::string tool_call_id);
};

struct ConversationContext {
  std::vector<Message> messages;
  std::string system_prompt;
  std::vector<ToolDefinition> tools;
  std::uint64_t max_tokens = 0;
};

enum class AgentStatus { Idle, Thinking, ExecutingTools };

}  // namespace talvoren::core
