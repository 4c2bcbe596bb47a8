#include "setupini/setup_state.hpp"

#include <utility>

#include "platform/memory_arena.hpp"

namespace setupini {

std::optional<ArenaBlock> ArenaBlock::take(platform::MemoryArena& arena, std::size_t size_bytes) {
  const std::size_t paragraphs = (size_bytes + platform::kParagraphBytes - 1) / platform::kParagraphBytes;
  if (paragraphs == 0 || paragraphs > UINT16_MAX) return std::nullopt;
  const auto allocation = arena.allocate(static_cast<std::uint16_t>(paragraphs));
  if (!allocation.segment) return std::nullopt;
  auto block = arena.block(*allocation.segment);
  std::span<char> bytes(reinterpret_cast<char*>(block.data()), size_bytes);
  return ArenaBlock(arena, *allocation.segment, bytes);
}

ArenaBlock::ArenaBlock(ArenaBlock&& other) noexcept
    : arena_(std::exchange(other.arena_, nullptr)), segment_(other.segment_), bytes_(other.bytes_) {}

ArenaBlock& ArenaBlock::operator=(ArenaBlock&& other) noexcept {
  if (this != &other) {
    release();
    arena_ = std::exchange(other.arena_, nullptr);
    segment_ = other.segment_;
    bytes_ = other.bytes_;
  }
  return *this;
}

ArenaBlock::~ArenaBlock() { release(); }

void ArenaBlock::release() {
  // A segment this block took is always the start of a block, so giving it back cannot fail.
  if (arena_) arena_->free(segment_);
  arena_ = nullptr;
}

}  // namespace setupini
