// The shape of every configuration record, shared by the TOML and YAML
// readers: each record lists its fields in declared order (which is also the
// order of the TOML positional form) through a visitor, and names itself in
// failure texts. Internal to the readers.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/config_records.hpp"
#include "core/flat_config.hpp"

namespace talvoren::core::schema {

// An unsigned field's kind: its name in failure texts and its largest value.
struct UintKind {
  std::string_view name;
  std::uint64_t max;
};
inline constexpr UintKind kUsize{"usize", std::numeric_limits<std::uint64_t>::max()};
inline constexpr UintKind kU16{"u16", std::numeric_limits<std::uint16_t>::max()};
inline constexpr UintKind kU32{"u32", std::numeric_limits<std::uint32_t>::max()};
inline constexpr UintKind kU64{"u64", std::numeric_limits<std::uint64_t>::max()};
inline constexpr std::string_view kF64 = "f64";

template <typename R>
inline constexpr std::string_view kRecordName = "";
template <>
inline constexpr std::string_view kRecordName<TalvorenConfig> = "struct TalvorenConfig";
template <>
inline constexpr std::string_view kRecordName<AgentSection> = "struct AgentSection";
template <>
inline constexpr std::string_view kRecordName<ProvidersSection> = "struct ProvidersSection";
template <>
inline constexpr std::string_view kRecordName<PlatformSection> = "struct PlatformSection";
template <>
inline constexpr std::string_view kRecordName<TelegramPlatformCfg> = "struct TelegramPlatformCfg";
template <>
inline constexpr std::string_view kRecordName<DiscordPlatformCfg> = "struct DiscordPlatformCfg";
template <>
inline constexpr std::string_view kRecordName<MemorySection> = "struct MemorySection";
template <>
inline constexpr std::string_view kRecordName<GatewaySection> = "struct GatewaySection";
template <>
inline constexpr std::string_view kRecordName<BrowserSection> = "struct BrowserSection";
template <>
inline constexpr std::string_view kRecordName<IdentitySection> = "struct IdentitySection";
template <>
inline constexpr std::string_view kRecordName<FlatConfig> = "struct FlatConfig";
template <>
inline constexpr std::string_view kRecordName<FlatProvider> = "struct FlatProvider";
template <>
inline constexpr std::string_view kRecordName<FlatAgent> = "struct FlatAgent";
template <>
inline constexpr std::string_view kRecordName<FlatBrowser> = "struct FlatBrowser";

// The fewest elements a positional (array) form must give, and how the
// failure names what was expected; records without a minimum take any length.
struct PositionalMinimum {
  std::size_t count = 0;
  std::string_view expected;
};
template <typename R>
inline constexpr PositionalMinimum kPositionalMinimum{};
template <>
inline constexpr PositionalMinimum kPositionalMinimum<FlatProvider>{
    6, "struct FlatProvider with 8 elements"};
template <>
inline constexpr PositionalMinimum kPositionalMinimum<FlatAgent>{1,
                                                                 "struct FlatAgent with 1 element"};

// The record or value type a field holds, optional or not.
template <typename T>
struct Unwrap {
  using type = T;
};
template <typename T>
struct Unwrap<std::optional<T>> {
  using type = T;
};

// The first required field left unset after reading, if any.
template <typename R>
std::optional<std::string_view> first_missing(const R&) {
  return std::nullopt;
}
inline std::optional<std::string_view> first_missing(const FlatProvider& r) {
  if (!r.kind) return "kind";
  if (!r.base_url) return "base_url";
  if (!r.model) return "model";
  return std::nullopt;
}
inline std::optional<std::string_view> first_missing(const FlatConfig& r) {
  if (!r.provider) return "provider";
  return std::nullopt;
}

// Field lists, in declared order. A visitor offers `text`, `uint`, `real`,
// `boolean`, `record` and `providers`, overloaded on the field's type.
template <typename V>
void visit_fields(V& v, TalvorenConfig& r) {
  v.record("agent", r.agent);
  v.providers("providers", r.providers);
  v.record("platform", r.platform);
  v.record("memory", r.memory);
  v.record("gateway", r.gateway);
  v.record("browser", r.browser);
  v.record("identity", r.identity);
}
template <typename V>
void visit_fields(V& v, AgentSection& r) {
  v.text("name", r.name);
  v.text("model", r.model);
  v.uint("max_tokens", r.max_tokens, kUsize);
  v.real("temperature", r.temperature);
  v.text("system_prompt", r.system_prompt);
}
template <typename V>
void visit_fields(V& v, PlatformSection& r) {
  v.text("default", r.default_name);
  v.record("telegram", r.telegram);
  v.record("discord", r.discord);
}
template <typename V>
void visit_fields(V& v, TelegramPlatformCfg& r) {
  v.text("bot_token", r.bot_token);
}
template <typename V>
void visit_fields(V& v, DiscordPlatformCfg& r) {
  v.text("bot_token", r.bot_token);
  v.uint("guild_id", r.guild_id, kU64);
}
template <typename V>
void visit_fields(V& v, MemorySection& r) {
  v.text("backend", r.backend);
  v.text("path", r.path);
  v.uint("max_entries", r.max_entries, kUsize);
  v.boolean("auto_compress", r.auto_compress);
}
template <typename V>
void visit_fields(V& v, GatewaySection& r) {
  v.boolean("enabled", r.enabled);
  v.uint("port", r.port, kU16);
  v.text("host", r.host);
}
template <typename V>
void visit_fields(V& v, BrowserSection& r) {
  v.boolean("enabled", r.enabled);
  v.text("camofox_url", r.camofox_url);
  v.text("node_path", r.node_path);
}
template <typename V>
void visit_fields(V& v, IdentitySection& r) {
  v.text("agent_name", r.agent_name);
  v.text("agent_role", r.agent_role);
  v.text("user_name", r.user_name);
  v.text("user_role", r.user_role);
  v.boolean("setup_complete", r.setup_complete);
}
template <typename V>
void visit_fields(V& v, FlatConfig& r) {
  v.record("provider", r.provider);
  v.record("agent", r.agent);
  v.record("browser", r.browser);
  v.record("platform", r.platform);
}
template <typename V>
void visit_fields(V& v, FlatProvider& r) {
  v.text("kind", r.kind);
  v.text("base_url", r.base_url);
  v.text("api_key", r.api_key);
  v.text("model", r.model);
  v.real("temperature", r.temperature);
  v.uint("max_tokens", r.max_tokens, kU32);
  v.boolean("merge_system", r.merge_system);
  v.boolean("no_tools", r.no_tools);
}
template <typename V>
void visit_fields(V& v, FlatAgent& r) {
  v.text("name", r.name);
}
template <typename V>
void visit_fields(V& v, FlatBrowser& r) {
  v.text("node_path", r.node_path);
}

}  // namespace talvoren::core::schema
