#include "platform/memory_arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace platform {
namespace {

constexpr std::size_t kHostPageBytes = 4096;

}  // namespace

void MemoryArena::FreeStorage::operator()(std::uint8_t* storage) const { ::munmap(storage, bytes); }

MemoryArena::MemoryArena(std::uint32_t total_bytes, std::uint32_t program_bytes) {
  const std::uint32_t used = kDosResidentBytes + program_bytes;
  const std::uint32_t first = std::min(used, total_bytes) / kParagraphBytes;
  const std::uint32_t end = total_bytes / kParagraphBytes;
  first_segment_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(first, 0xFFFF));
  end_segment_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(end, 0xFFFF));
  const std::size_t bytes = static_cast<std::size_t>(end_segment_ - first_segment_) * kParagraphBytes;
  const std::size_t mapped =
      std::max<std::size_t>(1, (bytes + kHostPageBytes - 1) / kHostPageBytes) * kHostPageBytes;
  void* pages = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  storage_ =
      std::unique_ptr<std::uint8_t[], FreeStorage>(static_cast<std::uint8_t*>(pages), FreeStorage{mapped});
}

MemoryArena::Allocation MemoryArena::allocate(std::uint16_t paragraphs) {
  // First fit in address order, as DOS's default strategy.
  std::uint32_t cursor = first_segment_;
  for (const auto& [segment, size] : blocks_) {
    if (segment - cursor >= paragraphs) break;
    cursor = static_cast<std::uint32_t>(segment) + size;
  }
  if (end_segment_ - cursor >= paragraphs && cursor + paragraphs <= end_segment_) {
    blocks_[static_cast<std::uint16_t>(cursor)] = paragraphs;
    return {static_cast<std::uint16_t>(cursor), 0};
  }
  return {std::nullopt, largest_free()};
}

bool MemoryArena::free(std::uint16_t segment) { return blocks_.erase(segment) == 1; }

bool MemoryArena::resize(std::uint16_t segment, std::uint16_t paragraphs) {
  auto it = blocks_.find(segment);
  if (it == blocks_.end()) return false;
  auto next = std::next(it);
  const std::uint32_t limit = next == blocks_.end() ? end_segment_ : next->first;
  if (static_cast<std::uint32_t>(segment) + paragraphs > limit) return false;
  it->second = paragraphs;
  return true;
}

std::uint16_t MemoryArena::largest_free() const {
  std::uint32_t best = 0;
  std::uint32_t cursor = first_segment_;
  for (const auto& [segment, size] : blocks_) {
    best = std::max<std::uint32_t>(best, segment - cursor);
    cursor = static_cast<std::uint32_t>(segment) + size;
  }
  best = std::max<std::uint32_t>(best, end_segment_ - cursor);
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(best, 0xFFFF));
}

std::uint32_t MemoryArena::free_bytes() const {
  std::uint32_t used = 0;
  for (const auto& [segment, size] : blocks_) used += size;
  return (static_cast<std::uint32_t>(end_segment_ - first_segment_) - used) * kParagraphBytes;
}

std::span<std::uint8_t> MemoryArena::block(std::uint16_t segment) {
  auto it = blocks_.find(segment);
  if (it == blocks_.end()) return {};
  const std::size_t offset = static_cast<std::size_t>(segment - first_segment_) * kParagraphBytes;
  return {storage_.get() + offset, static_cast<std::size_t>(it->second) * kParagraphBytes};
}

}  // namespace platform
