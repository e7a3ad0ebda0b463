// Text kept in memory mapped for it alone, given back to the system the
// moment it is let go. A large text read in pieces and let go piece by piece
// then costs only the pieces still held: the allocator keeps a freed piece in
// its heap for later, where it still counts against the process.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <string>

namespace talvoren::support {

template <typename T>
struct MappedAllocator {
  using value_type = T;

  MappedAllocator() = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) {}

  T* allocate(std::size_t count) {
    void* place = ::mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (place == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(place);
  }
  void deallocate(T* place, std::size_t count) { ::munmap(place, count * sizeof(T)); }

  template <typename U>
  bool operator==(const MappedAllocator<U>&) const {
    return true;
  }
};

using MappedText = std::basic_string<char, std::char_traits<char>, MappedAllocator<char>>;

}  // namespace talvoren::support
