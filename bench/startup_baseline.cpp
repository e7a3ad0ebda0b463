// Prints one line and ends, like `talvoren --version`, with the same shared
// libraries loaded.
#include <cstdio>

int main() {
  std::puts("baseline 2.0.0");
  return 0;
}
