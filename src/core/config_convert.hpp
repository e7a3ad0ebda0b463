// Turning the file record into the runtime configuration. Never fails: a
// value that is missing or of the wrong kind takes its default.
#pragma once

#include "core/agent_config.hpp"
#include "core/config_records.hpp"

namespace talvoren::core {

AgentConfig to_agent_config(TalvorenConfig config);

}  // namespace talvoren::core
