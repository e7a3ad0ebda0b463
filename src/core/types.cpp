/*
 * Implements the helpers of the conversation records: role names, the JSON forms of tool calls and
 * definitions, and the builders that stamp and extend a `Message`.
 */
#include "core/types.hpp"

namespace talvoren::core {

std::string_view role_text(Role role) {
  switch (role) {
    case Role::System:
      return "system";
    case Role::User:
      return "user";
    case Role::Assistant:
      return "assistant";
    case Role::Tool:
      return "tool";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer.
  return "user";
}

Json ToolCall::to_json() const {
  return Json{{"id", id}, {"name", name}, {"arguments", arguments}};
}

Json ToolDefinition::to_json() const {
  return Json{{"name", name}, {"description", description}, {"parameters", parameters}};
}

Message Message::make(Role role, std::string_view content) {
  Message message;
  message.role = role;
  message.content = std::string(content);
  message.timestamp = std::chrono::system_clock::now();
  return message;
}

// The builders take the message by value and return it, so they nest:
// with_tool_result(make(Role::Tool, text), id).
Message Message::with_tool_calls(Message message, std::vector<ToolCall> calls) {
  message.tool_calls = std::move(calls);
  return message;
}

Message Message::with_tool_result(Message message, std::string tool_call_id) {
  message.tool_call_id = std::move(tool_call_id);
  return message;
}

}  // namespace talvoren::core
