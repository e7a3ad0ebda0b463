// The subcommands' action records, as the command line yields them.
#pragma once

#include <filesystem>
#include <string>

namespace talvoren::cli {

struct SkillsAction {
  enum class Kind { List, Install, Remove } kind = Kind::List;
  std::string source;  // Install
  std::string name;    // Remove
  friend bool operator==(const SkillsAction&, const SkillsAction&) = default;
};

struct MemoryAction {
  enum class Kind { Status, Query, Export } kind = Kind::Status;
  std::string query;           // Query
  std::filesystem::path path;  // Export
  friend bool operator==(const MemoryAction&, const MemoryAction&) = default;
};

struct BrowserAction {
  enum class Kind { Health, Search, Browse } kind = Kind::Health;
  std::string query;  // Search
  std::string site;   // Search
  std::string url;    // Browse
  friend bool operator==(const BrowserAction&, const BrowserAction&) = default;
};

enum class ServiceAction { Install, Remove, Status };
enum class PlatformAction { Configure };

}  // namespace talvoren::cli
