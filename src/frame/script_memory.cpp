#include "frame/script_memory.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define SCRIPT_MEMORY_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define SCRIPT_MEMORY_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define SCRIPT_MEMORY_POISON(address, bytes) ((void)(address), (void)(bytes))
#define SCRIPT_MEMORY_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace frame {

ScriptMemory::~ScriptMemory() {
  // The stretch goes back to the host with space_, readable again for whoever gets it next.
  if (base_) SCRIPT_MEMORY_UNPOISON(base_, high_);
}

bool ScriptMemory::map() {
  base_ = space_.reserve(kReservedBytes);
  return base_ != nullptr;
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
