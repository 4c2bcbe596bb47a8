// A stretch of the host's address space, taken without memory behind it: the host gives a page
// its memory when it is first touched, and takes the whole stretch back with this object. The
// installer's script memory lives in one (frame/script_memory.hpp).
#pragma once

#include <cstddef>

namespace platform {

class AddressSpace {
 public:
  AddressSpace() = default;
  ~AddressSpace();
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

  // Takes a stretch of bytes, zero-filled, once; null when the host refuses it.
  std::byte* reserve(std::size_t bytes);

 private:
  std::byte* base_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace platform
