// A temporary HOME prepared for running the real binary's `run` command: a
// configuration whose OpenAI-style provider points at a loopback URL, and
// stand-ins that fail at once for the browser's package runner, `npx` and
// `npm`, so that no session start can reach a package registry. Put
// `bin_dir(home)` first on PATH.
#pragma once

#include <filesystem>
#include <string>

#include "common/test_util.hpp"

namespace talvoren::testing {

inline std::filesystem::path bin_dir(const std::filesystem::path& home) { return home / "bin"; }

inline void prepare_run_home(const std::filesystem::path& home, const std::string& base_url) {
  const auto bin = bin_dir(home);
  write_script(bin / "failing-runner", "#!/bin/sh\necho 'runner disabled' >&2\nexit 1\n");
  write_script(bin / "npx", "#!/bin/sh\nexit 1\n");
  write_script(bin / "npm", "#!/bin/sh\nexit 1\n");
  write_file(home / ".config" / "talvoren" / "config.toml",
             "[providers]\ndefault = \"openai\"\n\n[providers.openai]\napi_key = \"test-key\"\n"
             "model = \"gpt-test\"\nbase_url = \"" +
                 base_url + "\"\n\n[browser]\nnode_path = \"" + (bin / "failing-runner").string() +
                 "\"\n");
}

}  // namespace talvoren::testing
