// Memory placed on huge pages where the system gives them: a block of 2 MB or more is aligned to
// a huge page and advised as one, so that filling fresh memory costs one page fault per 2 MB
// instead of one per 4 KB (on a virtual machine most of the price of fresh memory) and random
// reads over it miss the TLB less. Smaller blocks are plain heap memory.
#pragma once

#include <cstddef>
#include <vector>

namespace nox {

inline constexpr size_t HugePageBytes = size_t(2) << 20;

// Bytes of memory, on huge pages when Bytes is at least HugePageBytes; raises bad_alloc.
void* AllocateHugePageMemory(size_t Bytes);
// Frees memory of AllocateHugePageMemory with the same Bytes.
void FreeHugePageMemory(void* Memory, size_t Bytes) noexcept;

// A container's allocator over AllocateHugePageMemory.
template <typename T>
struct THugePageAllocator {
  using value_type = T;
  THugePageAllocator() = default;
  template <typename U>
  THugePageAllocator(const THugePageAllocator<U>&) noexcept {}
  T* allocate(size_t Count) { return static_cast<T*>(AllocateHugePageMemory(Count * sizeof(T))); }
  void deallocate(T* Memory, size_t Count) noexcept { FreeHugePageMemory(Memory, Count * sizeof(T)); }
  template <typename U>
  bool operator==(const THugePageAllocator<U>&) const noexcept {
    return true;
  }
};

// A vector whose elements lie on huge pages once they take 2 MB.
template <typename T>
using THugePageVector = std::vector<T, THugePageAllocator<T>>;

}  // namespace nox
