#include "cli/main_body.hpp"

#include <cstdio>

namespace talvoren::cli {

int program_main(int, char**) {
  std::puts("talvoren 2.0.0");
  return 0;
}

}  // namespace talvoren::cli
