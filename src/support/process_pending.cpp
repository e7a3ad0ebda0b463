// Stand-in until the process runner lands: with no runner there are no
// process groups to kill. The runner's own (strong) definition replaces it.
#include "support/process.hpp"

namespace talvoren::support {

__attribute__((weak)) void kill_all_process_groups() noexcept {}

}  // namespace talvoren::support
