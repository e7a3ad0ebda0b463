// Runs commands many times, interleaved, and prints the median wall time of
// each: startup_timer RUNS CMD [ARGS...] [-- CMD [ARGS...]]...
// Output: one line per command, "<median microseconds> <min microseconds>".
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Spawns argv[0] directly, without a PATH search, so each command must be given as a path. The
// time covers both spawning and waiting. A spawn failure, or an abnormal or nonzero exit, ends the
// whole timer with status 1.
double run_once(const std::vector<char*>& argv, posix_spawn_file_actions_t* actions) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS CMD [ARGS...] [-- CMD [ARGS...]]...\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  // An argument of "--" starts a new command; arguments before the first one belong to the first
  // command.
  std::vector<std::vector<char*>> commands(1);
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      commands.emplace_back();
      continue;
    }
    commands.back().push_back(argv[i]);
  }
  // posix_spawn needs each argument list to end with a null pointer.
  for (auto& command : commands) command.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The children's stdout and stderr go to /dev/null, so their output never reaches this program's
  // output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<std::vector<double>> times(commands.size());
  // Ten untimed rounds come first, so that later runs find the files already cached.
  for (int warm = 0; warm < 10; ++warm)
    for (const auto& command : commands) run_once(command, &actions);
  // Commands alternate within each round, so that drift over time affects every command alike.
  for (int i = 0; i < runs; ++i)
    for (std::size_t c = 0; c < commands.size(); ++c)
      times[c].push_back(run_once(commands[c], &actions));

  for (auto& samples : times) {
    std::sort(samples.begin(), samples.end());
    // Sorting puts the median at index size/2; with four samples that is index 2, the upper of the
    // two middle values. The minimum is the first element.
    std::printf("%.0f %.0f\n", samples[samples.size() / 2], samples.front());
  }
  return 0;
}
