/*
 * Installs, removes and reports the per-user systemd unit that runs the server. `install_service`
 * checks that `systemctl` can be started, fills the unit template with this program's path, the
 * user and the home directory, writes the file, then runs `daemon-reload`, `enable` and `start`,
 * and finally reports through `check_systemd`. `remove_service` stops and disables the unit,
 * ignoring failures, deletes the file and reloads. `run_cmd` shows the captured output of
 * `systemctl` with control sequences removed, while `run_cmd_for_output` returns the standard
 * output so the `is-active` and `is-enabled` answers can be parsed.
 */
#include "core/service.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "support/dirs.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/process.hpp"
#include "support/terminal_text.hpp"
#include "support/text.hpp"

namespace talvoren::core {
namespace {

constexpr std::string_view kTarget = "talvoren_core::service";
constexpr const char* kSystemctl = "systemctl";
constexpr const char* kUnitName = "talvoren.service";
// The most of a command's output kept, per stream: `systemctl` says a few
// lines at most.
constexpr std::size_t kMaxCommandOutputBytes = std::size_t{64} << 10;

// The placeholders %BINARY%, %USER%, %GROUP% and %HOME% are filled in by `service_unit_text`; the
// log file and the writable paths both sit under the home directory.
constexpr std::string_view kUnitTemplate =
    "[Unit]\n"
    "Description=TalVoren v2.0 — AI Agent Platform\n"
    "After=network.target network-online.target\n"
    "Wants=network-online.target\n"
    "\n"
    "[Service]\n"
    "Type=simple\n"
    "User=%USER%\n"
    "Group=%GROUP%\n"
    "ExecStart=%BINARY% serve --host 127.0.0.1 --port 8777\n"
    "Restart=on-failure\n"
    "RestartSec=5\n"
    "TimeoutStopSec=10\n"
    "KillMode=mixed\n"
    "StandardOutput=append:%HOME%/.talvoren/service.log\n"
    "StandardError=append:%HOME%/.talvoren/service.log\n"
    "\n"
    "# Environment\n"
    "Environment=TALVOREN_CONFIG=%HOME%/.config/talvoren/config.toml\n"
    "Environment=TALVOREN_LOG=info\n"
    "\n"
    "# Security hardening\n"
    "NoNewPrivileges=true\n"
    "PrivateTmp=true\n"
    "ProtectHome=read-only\n"
    "ProtectSystem=strict\n"
    "ReadWritePaths=%HOME%/.talvoren %HOME%/.config/talvoren\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target";

// Searching resumes after the inserted value, so a value that contains the placeholder is not
// substituted again; e.g. "a%X%b%X%" with "yy" becomes "ayybyy" in two passes.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    at += value.size();
  }
}

std::filesystem::path unit_file() { return systemd_user_dir() / kUnitName; }

// If /proc/self/exe cannot be read, the unit's ExecStart uses the bare name "talvoren".
std::string program_path_text() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "talvoren";
  return support::lossy_utf8(path.native());
}

// A missing or non-UTF-8 USER becomes "root", and that name is used as the group too.
std::string user_name() {
  const char* user = std::getenv("USER");
  if (!user || !support::is_valid_utf8(user)) return "root";
  return user;
}

// Any error reading the status counts as absent. Without following links, a link whose target is
// gone still counts as present.
bool unit_exists(const std::filesystem::path& path, bool follow_links) {
  std::error_code ec;
  auto status =
      follow_links ? std::filesystem::status(path, ec) : std::filesystem::symlink_status(path, ec);
  return !ec && std::filesystem::exists(status);
}

// Creates or truncates the file and writes all of `text`; 0 or an errno.
int write_whole_file(const std::filesystem::path& path, std::string_view text) {
  // O_TRUNC makes a shorter new unit leave no tail of the old one; the 0644 mode applies only when
  // the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return err;
    }
    // A partial write drops only the bytes written; e.g. 10 bytes with write returning 4 leaves 6
    // for the next round.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // A failing close is reported like a failing write, so the caller never logs success for a file
  // that may be incomplete.
  return ::close(fd) == 0 ? 0 : errno;
}

InitSystem detect_and_log() {
  auto init = InitSystem::detect();
  support::log::info(kTarget, "Detected init system: {}", init.display());
  return init;
}

// `daemon-reload` acts on the whole user manager, so the callers pass `with_unit` false for it.
std::expected<void, AgentError> systemctl_user(const char* verb, bool with_unit = true) {
  std::vector<std::string> args{"--user", verb};
  if (with_unit) args.emplace_back(kUnitName);
  return run_cmd(kSystemctl, args);
}

// Writes a command's captured output as the terminal would have shown it,
// less its control sequences. `total` is what it wrote, kept or not.
void show_output(std::FILE* stream, std::string_view bytes, std::uint64_t total) {
  if (bytes.empty()) return;
  // A character cut by the cap is left out rather than shown as bad.
  if (total > bytes.size()) bytes = bytes.substr(0, support::complete_prefix(bytes));
  const std::string text = support::strip_terminal_controls(support::lossy_utf8(bytes));
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string_view InitSystem::display() const {
  return kind_ == Kind::Systemd ? "systemd" : "unknown";
}

InitSystem InitSystem::detect() {
  support::ProcessSpec spec;
  spec.argv = {kSystemctl, "--version"};
  return support::run_process(spec) ? Kind::Systemd : Kind::Unknown;
}

std::filesystem::path systemd_user_dir() {
  auto config = support::config_dir();
  // Without a config directory the unit still has somewhere to go, though the user manager may not
  // look there.
  if (!config) return "/tmp/talvoren-systemd-user";
  return *config / "systemd" / "user";
}

std::string service_unit_text(std::string_view binary, std::string_view user,
                              std::string_view home) {
  std::string text(kUnitTemplate);
  replace_all(text, "%BINARY%", binary);
  replace_all(text, "%USER%", user);
  replace_all(text, "%GROUP%", user);
  replace_all(text, "%HOME%", home);
  return text;
}

std::expected<ServiceStatus, AgentError> install_service() {
  if (detect_and_log() == InitSystem::Kind::Unknown) {
    return std::unexpected(AgentError::io_message(
        "No supported init system detected. Supported: systemd (Linux), launchd (macOS).\n"
        "You can still run TalVoren manually: `talvoren run` or `talvoren serve`"));
  }
  auto home = support::home_dir();
  if (!home) return std::unexpected(AgentError::io_message("Cannot determine home directory"));
  const std::string binary = program_path_text();
  const std::string user = user_name();

  const auto dir = systemd_user_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(AgentError::io_message(fmt::format(
        "Cannot create systemd user dir {}: {}", dir.string(), support::os_error_text(ec))));
  }

  const auto path = dir / kUnitName;
  const std::string text = service_unit_text(binary, user, support::lossy_utf8(home->native()));
  if (int err = write_whole_file(path, text); err != 0) {
    return std::unexpected(AgentError::io_message(fmt::format(
        "Cannot write service file {}: {}", path.string(), support::os_error_text(err))));
  }
  support::log::info(kTarget, "Wrote systemd service to {}", path.string());

  // The reload must come first so that systemd reads the newly written file before `enable` and
  // `start`. The first failure ends the install and leaves the written file in place.
  for (const char* verb : {"daemon-reload", "enable", "start"}) {
    auto done = systemctl_user(verb, std::string_view(verb) != "daemon-reload");
    if (!done) return std::unexpected(done.error());
  }
  support::log::info(kTarget, "TalVoren systemd service installed and started");
  // The result is the queried state, so an install whose `start` exited 0 can still report running
  // as false.
  return check_systemd();
}

std::expected<void, AgentError> remove_service() {
  if (detect_and_log() == InitSystem::Kind::Unknown)
    return std::unexpected(AgentError::io_message("No supported init system detected."));

  // The service may already be stopped or disabled; only the file matters.
  (void)systemctl_user("stop");
  (void)systemctl_user("disable");
  const auto path = unit_file();
  // A dangling link is still a unit file to remove.
  if (unit_exists(path, false)) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) {
      return std::unexpected(AgentError::io_message(
          fmt::format("Cannot remove {}: {}", path.string(), support::os_error_text(ec))));
    }
    support::log::info(kTarget, "Removed systemd service file: {}", path.string());
  }
  (void)systemctl_user("daemon-reload", false);
  return {};
}

ServiceStatus check_service() {
  if (detect_and_log() == InitSystem::Kind::Unknown) {
    // The fields are name, init system, installed, running, auto_start and details.
    return ServiceStatus{
        "talvoren", "unknown", false,
        false,      false,     "Unknown init system. Supported: systemd (Linux), launchd (macOS)."};
  }
  return check_systemd();
}

ServiceStatus check_systemd() {
  ServiceStatus status{"talvoren", "systemd", false, false, false, ""};
  // Links are followed here, so a dangling link reports "Not installed", although `remove_service`
  // would still delete it.
  if (!unit_exists(unit_file(), true)) {
    status.details = "Not installed";
    return status;
  }
  status.installed = true;
  // `systemctl is-active` exits non-zero for a unit that is not active, so that case takes the
  // error path: running stays false and no "Active:" line is added.
  if (auto active = run_cmd_for_output(kSystemctl, {"--user", "is-active", kUnitName})) {
    auto state = support::trim(*active);
    status.running = state == "active";
    // With both queries answered, details read "Active: active\nEnabled: enabled".
    status.details += fmt::format("Active: {}", state);
  }
  if (auto enabled = run_cmd_for_output(kSystemctl, {"--user", "is-enabled", kUnitName})) {
    auto state = support::trim(*enabled);
    status.auto_start = state == "enabled";
    status.details += fmt::format("\nEnabled: {}", state);
  }
  return status;
}

std::expected<void, AgentError> run_cmd(const std::string& program,
                                        const std::vector<std::string>& args) {
  support::ProcessSpec spec;
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // The program can read from the terminal, for instance to answer a prompt, while its output is
  // captured and only shown afterwards.
  spec.stdin_mode = support::StdinMode::Inherit;
  // The output is shown, not handed the terminal: what the program says
  // reaches the user without the control sequences it may hold.
  spec.stdout_spec.cap = kMaxCommandOutputBytes;
  spec.stderr_spec.cap = kMaxCommandOutputBytes;
  auto result = support::run_process(spec);
  if (!result) {
    return std::unexpected(
        AgentError::io_message(fmt::format("Failed to execute {}: {}", program, result.error())));
  }
  show_output(stdout, result->stdout_bytes, result->stdout_total);
  show_output(stderr, result->stderr_bytes, result->stderr_total);
  if (result->exit_code == 0) return {};
  // A run ended by a signal has no exit code and shows "None"; an exit code of 1 gives "systemctl
  // exited with status Some(1)".
  const std::string code =
      result->signal != 0 ? "None" : fmt::format("Some({})", result->exit_code);
  return std::unexpected(
      AgentError::io_message(fmt::format("{} exited with status {}", program, code)));
}

std::expected<std::string, std::string> run_cmd_for_output(const std::string& program,
                                                           const std::vector<std::string>& args) {
  support::ProcessSpec spec;
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.stdout_spec.cap = kMaxCommandOutputBytes;
  spec.stderr_spec.cap = kMaxCommandOutputBytes;
  auto result = support::run_process(spec);
  if (!result)
    return std::unexpected(fmt::format("Failed to execute {}: {}", program, result.error()));
  // On failure the error carries the trimmed standard error, not the standard output.
  if (result->exit_code != 0) {
    return std::unexpected(fmt::format("{} failed: {}", program,
                                       support::trim(support::lossy_utf8(result->stderr_bytes))));
  }
  // The output is returned untrimmed, and `check_systemd` trims it before comparing.
  return support::lossy_utf8(result->stdout_bytes);
}

}  // namespace talvoren::core
