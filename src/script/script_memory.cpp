#include "script/script_memory.hpp"

#include <sys/mman.h>

#include <algorithm>

// Under AddressSanitizer a piece given back is poisoned, so that a use of a released node is still caught although its memory stays with the program.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SCRIPT_MEMORY_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define SCRIPT_MEMORY_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define SCRIPT_MEMORY_POISON(address, bytes) ((void)(address), (void)(bytes))
#define SCRIPT_MEMORY_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace script {

ScriptMemory::~ScriptMemory() {
  if (!base_) return;
  SCRIPT_MEMORY_UNPOISON(base_, high_);
  ::munmap(base_, kReservedBytes);
}

void* ScriptMemory::allocate(std::size_t bytes) {
  if (!base_) {
    void* stretch = ::mmap(nullptr, kReservedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (stretch == MAP_FAILED) return nullptr;
    base_ = static_cast<std::byte*>(stretch);
  }
  if (bytes > kReservedBytes) return nullptr;
  const std::size_t size = bytes == 0 ? kAlignment : (bytes + kAlignment - 1) / kAlignment * kAlignment;
  if (size > kReservedBytes - used_) return nullptr;
  std::byte* piece = base_ + used_;
  used_ += size;
  high_ = std::max(high_, used_);
  ++live_;
  SCRIPT_MEMORY_UNPOISON(piece, bytes);
  return piece;
}

void ScriptMemory::release(void* piece, std::size_t bytes) {
  if (!piece) return;
  SCRIPT_MEMORY_POISON(piece, bytes);
  if (--live_ == 0) start_over();
}

void ScriptMemory::rewind(const Mark& mark) {
  if (base_) SCRIPT_MEMORY_POISON(base_ + mark.used, used_ - mark.used);
  used_ = mark.used;
  live_ = mark.live;
  if (live_ == 0) start_over();
}

void ScriptMemory::start_over() {
  if (base_) SCRIPT_MEMORY_POISON(base_, used_);
  used_ = 0;
}

}  // namespace script
