// The per-user background service that runs `talvoren serve`: detecting the
// service manager, writing the systemd user unit, driving `systemctl --user`
// and reporting the service's state. Every operation is synchronous, keeps no
// state between calls and may be called from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace talvoren::core {

class InitSystem {
 public:
  enum class Kind { Systemd, Unknown };

  constexpr InitSystem(Kind kind) : kind_(kind) {}  // NOLINT: implicit by design
  // systemd when `systemctl --version` can be started at all.
  static InitSystem detect();

  Kind kind() const { return kind_; }
  std::string_view display() const;  // "systemd" or "unknown"
  bool operator==(const InitSystem&) const = default;

 private:
  Kind kind_;
};

struct ServiceStatus {
  std::string name;
  std::string init_system;
  bool installed = false;
  bool running = false;
  bool auto_start = false;
  std::string details;
};

// `<config dir>/systemd/user`, where the config dir is `XDG_CONFIG_HOME` when
// it is absolute, else `~/.config`; "/tmp/talvoren-systemd-user" without a
// home directory.
std::filesystem::path systemd_user_dir();

// The unit file's text with the program path, user (also the group) and home
// directory inserted as they are.
std::string service_unit_text(std::string_view binary, std::string_view user,
                              std::string_view home);

std::expected<ServiceStatus, AgentError> install_service();
std::expected<void, AgentError> remove_service();
ServiceStatus check_service();
ServiceStatus check_systemd();

// Runs a program with the terminal's standard input and waits for it; what it
// writes is shown on our standard streams, without control sequences.
std::expected<void, AgentError> run_cmd(const std::string& program,
                                        const std::vector<std::string>& args);
// Runs a program with its output captured; the standard output on success.
std::expected<std::string, std::string> run_cmd_for_output(const std::string& program,
                                                           const std::vector<std::string>& args);

}  // namespace talvoren::core
