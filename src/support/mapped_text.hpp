// Text kept in memory mapped for it alone, given back to the system the
// moment it is let go. A large text read in chunks and let go chunk by chunk
// then costs only the chunks still held.
//
// A plain std::string does not do this, though a chunk of a megabyte is far
// above the C library's mmap threshold (128 KiB at start): glibc's threshold
// is dynamic, and freeing a mapped block raises it to that block's size (up
// to 32 MiB). From the second chunk on, chunks then come from the heap, and a
// freed one stays there for later, still counted against the process: a
// reply let go as it is parsed would cost its whole size after all.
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
