// A seam into `run_process` for tests only: nothing in the program sets it.
// Safe to set and restore from any thread, though a test sets it around the
// runs it means.
#pragma once

#include <sys/types.h>

namespace talvoren::support {

// While it lives, `run_process` calls `hook` with the child's pid once it has
// filed the child's group and before the child is let go: the moment an
// ending program may kill the child before it has made its group. Puts back
// the hook it found when it goes.
class GroupFiledHook {
 public:
  explicit GroupFiledHook(void (*hook)(pid_t)) noexcept;
  ~GroupFiledHook();
  GroupFiledHook(const GroupFiledHook&) = delete;
  GroupFiledHook& operator=(const GroupFiledHook&) = delete;

 private:
  void (*previous_)(pid_t);
};

}  // namespace talvoren::support
