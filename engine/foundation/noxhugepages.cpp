// Memory advised as huge pages.
#include "noxhugepages.h"

#include <new>

#include <sys/mman.h>

namespace nox {

void* AllocateHugePageMemory(size_t Bytes) {
  if (Bytes < HugePageBytes) return ::operator new(Bytes);
  void* Memory = ::operator new(Bytes, std::align_val_t(HugePageBytes));
  // Advice only: where the system has no huge pages the memory is ordinary.
  madvise(Memory, Bytes, MADV_HUGEPAGE);
  return Memory;
}

void FreeHugePageMemory(void* Memory, size_t Bytes) noexcept {
  if (Bytes < HugePageBytes)
    ::operator delete(Memory);
  else
    ::operator delete(Memory, std::align_val_t(HugePageBytes));
}

}  // namespace nox
