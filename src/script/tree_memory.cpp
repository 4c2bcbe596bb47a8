#include "script/tree_memory.hpp"

#include <new>

// Under AddressSanitizer a piece given back, and an idle block, are poisoned, so that a use of
// a released node is still caught although the memory stays with the program.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TREE_MEMORY_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define TREE_MEMORY_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define TREE_MEMORY_POISON(address, bytes) ((void)(address), (void)(bytes))
#define TREE_MEMORY_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace script {
namespace {

constexpr std::size_t rounded(std::size_t bytes) {
  return (bytes + TreeMemory::kAlignment - 1) / TreeMemory::kAlignment * TreeMemory::kAlignment;
}

}  // namespace

void* TreeMemory::allocate(std::size_t bytes) {
  const std::size_t size = rounded(bytes == 0 ? 1 : bytes);
  if (size > kBlockBytes) return nullptr;
  if (block_ < blocks_.size() && used_ + size > kBlockBytes) {
    ++block_;
    used_ = 0;
  }
  if (block_ == blocks_.size()) {
    auto* fresh = new (std::nothrow) std::byte[kBlockBytes];
    if (!fresh) return nullptr;
    TREE_MEMORY_POISON(fresh, kBlockBytes);
    blocks_.emplace_back(fresh);
    used_ = 0;
  }
  std::byte* piece = blocks_[block_].get() + used_;
  used_ += size;
  ++live_;
  TREE_MEMORY_UNPOISON(piece, bytes);
  return piece;
}

void TreeMemory::release(void* piece, std::size_t bytes) {
  if (!piece) return;
  TREE_MEMORY_POISON(piece, bytes);
  if (--live_ == 0) start_over();
}

void TreeMemory::rewind(const Mark& mark) {
  live_ = mark.live;
  if (live_ == 0) {
    start_over();
    return;
  }
  for (std::size_t b = mark.block; b < blocks_.size() && b <= block_; ++b) {
    const std::size_t from = b == mark.block ? mark.used : 0;
    TREE_MEMORY_POISON(blocks_[b].get() + from, kBlockBytes - from);
  }
  block_ = mark.block;
  used_ = mark.used;
}

void TreeMemory::start_over() {
  for (std::size_t b = 0; b < blocks_.size() && b <= block_; ++b) TREE_MEMORY_POISON(blocks_[b].get(), kBlockBytes);
  block_ = 0;
  used_ = 0;
}

}  // namespace script
