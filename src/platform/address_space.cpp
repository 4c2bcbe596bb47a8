#include "platform/address_space.hpp"

#include <sys/mman.h>

namespace platform {

AddressSpace::~AddressSpace() {
  if (base_) ::munmap(base_, bytes_);
}

std::byte* AddressSpace::reserve(std::size_t bytes) {
  if (base_) return nullptr;
  // No swap is set aside for it: a page costs memory only once it is used.
  void* stretch =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (stretch == MAP_FAILED) return nullptr;
  base_ = static_cast<std::byte*>(stretch);
  bytes_ = bytes;
  return base_;
}

}  // namespace platform
