#include "platform/memory_arena.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

TEST(MemoryArena, AllocatesFirstFitAndReportsTheLargestFreeBlock) {
  // 640 KB less DOS and a 96 KB program: 480 KB = 30720 paragraphs.
  MemoryArena arena(640 * 1024, 96 * 1024);
  EXPECT_EQ(arena.largest_free(), 30720);
  const auto a = arena.allocate(100);
  const auto b = arena.allocate(200);
  ASSERT_TRUE(a.segment && b.segment);
  EXPECT_EQ(*b.segment, *a.segment + 100);
  EXPECT_EQ(arena.block(*a.segment).size(), 1600u);
  ASSERT_TRUE(arena.free(*a.segment));
  EXPECT_FALSE(arena.free(*a.segment));
  // The hole of 100 paragraphs is reused by a block that fits it.
  EXPECT_EQ(*arena.allocate(50).segment, *a.segment);
  const auto huge = arena.allocate(0xFFFF);
  EXPECT_FALSE(huge.segment);
  EXPECT_EQ(huge.largest_free, 30720 - 300);  // the tail after the second block
  EXPECT_EQ(arena.free_bytes(), (30720u - 250) * 16);
}

TEST(MemoryArena, ResizeStopsAtTheNextBlock) {
  MemoryArena arena(256 * 1024, 0);
  const auto a = arena.allocate(10);
  const auto b = arena.allocate(10);
  EXPECT_FALSE(arena.resize(*a.segment, 11));
  EXPECT_TRUE(arena.resize(*a.segment, 5));
  EXPECT_TRUE(arena.resize(*b.segment, 1000));
  EXPECT_TRUE(arena.block(0).empty());
}

TEST(MemoryArena, AMachineTooSmallForTheProgramHasNoFreeMemory) {
  MemoryArena arena(128 * 1024, 96 * 1024);
  EXPECT_EQ(arena.largest_free(), 0);
  EXPECT_FALSE(arena.allocate(1).segment);
}

TEST(MemoryArena, BlocksStartZeroedAtHostAddressesThatFollowTheParagraphsFromAPage) {
  constexpr std::uintptr_t kPageBytes = 4096;
  MemoryArena arena(640 * 1024, 96 * 1024);
  const auto a = arena.allocate(0x101);
  const auto b = arena.allocate(0x4000);
  ASSERT_TRUE(a.segment && b.segment);
  const auto first = arena.block(*a.segment);
  const auto second = arena.block(*b.segment);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first.data()) % kPageBytes, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second.data()) % kPageBytes, 0x10u);
  EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](std::uint8_t byte) { return byte == 0; }));
}

}  // namespace
}  // namespace platform
