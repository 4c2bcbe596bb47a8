// The host address space behind the script memory.
#include "platform/address_space.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace platform {
namespace {

TEST(AddressSpace, AStretchIsZeroAndWritableToItsLastByteAndIsTakenOnce) {
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  AddressSpace space;
  std::byte* base = space.reserve(kBytes);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base[0], std::byte{0});
  EXPECT_EQ(base[kBytes - 1], std::byte{0});
  base[0] = std::byte{1};
  base[kBytes - 1] = std::byte{2};
  EXPECT_EQ(base[kBytes - 1], std::byte{2});
  EXPECT_EQ(space.reserve(kBytes), nullptr);  // one stretch per object
}

}  // namespace
}  // namespace platform
