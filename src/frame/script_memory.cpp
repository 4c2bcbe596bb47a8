#include "frame/script_memory.hpp"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define SCRIPT_MEMORY_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define SCRIPT_MEMORY_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define SCRIPT_MEMORY_POISON(address, bytes) ((void)(address), (void)(bytes))
#define SCRIPT_MEMORY_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace frame {

ScriptMemory::~ScriptMemory() {
  if (!base_) return;
  SCRIPT_MEMORY_UNPOISON(base_, high_);
  ::munmap(base_, kReservedBytes);
}

bool ScriptMemory::map() {
  void* stretch = ::mmap(nullptr, kReservedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (stretch == MAP_FAILED) return false;
  base_ = static_cast<std::byte*>(stretch);
  return true;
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

}  // namespace frame
