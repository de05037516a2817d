// The memory pool of the process services' own bookkeeping. The text
// streams never come here.
#include <cstdlib>

#include "process/process.h"
#include "process/return_address.h"

[[gnu::noinline]] void* PoolAllocate(std::uint32_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) RaiseInternalError(InternalOutOfMemory, ReturnAddress());
  return block;
}

void PoolRelease(void* block) { std::free(block); }
