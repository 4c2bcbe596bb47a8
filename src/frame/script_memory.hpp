// The memory of a script's working forms: its syntax tree while it compiles, and then the
// steps the machine runs. Pieces are handed out in order from one stretch of address space
// whose host pages are taken as they are first used.
//
// A parse takes many small pieces, and the code generator gives every one of them back as it
// goes, so no piece is reused on its own: once all pieces are back, the stretch is handed out
// again from its start. That saves the heap's per-piece headers and work, and the steps decoded
// after the compile land on the pages the tree has already taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/address_space.hpp"

// Under AddressSanitizer a piece given back is poisoned, so that a use of a released node is
// still caught although its memory stays with the program.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace frame {

class ScriptMemory {
 public:
  // Address space only: a tree that would need more ends the run as out of memory.
  static constexpr std::size_t kReservedBytes = std::size_t{64} << 20;
  static constexpr std::size_t kAlignment = alignof(void*);  // enough for nodes, texts and steps

  // Where the pieces handed out so far end.
  struct Mark {
    std::size_t used = 0;
    std::size_t live = 0;
  };

  ScriptMemory() = default;
  ~ScriptMemory();
  ScriptMemory(const ScriptMemory&) = delete;
  ScriptMemory& operator=(const ScriptMemory&) = delete;

  // A piece of at least bytes, aligned to kAlignment; null when the stretch is used up or
  // cannot be had.
  void* allocate(std::size_t bytes) {
    if (bytes > kReservedBytes) return nullptr;
    const std::size_t size = bytes == 0 ? kAlignment : (bytes + kAlignment - 1) / kAlignment * kAlignment;
    if ((!base_ && !map()) || size > kReservedBytes - used_) return nullptr;
    std::byte* piece = base_ + used_;
    used_ += size;
    if (used_ > high_) high_ = used_;
    ++live_;
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(piece, bytes);
#endif
    return piece;
  }
  // Gives back a piece of bytes that allocate handed out.
  void release(void* piece, std::size_t bytes);

  Mark mark() const { return {used_, live_}; }
  // Gives back at once every piece handed out since mark, whether or not it has been given
  // back on its own already. No piece from before the mark may have been given back since.
  void rewind(const Mark& mark);

  // Pieces handed out and not yet given back.
  std::size_t live() const { return live_; }

 private:
  bool map();  // takes the stretch of address space
  void start_over();

  platform::AddressSpace space_;
  std::byte* base_ = nullptr;  // mapped on first use
  std::size_t used_ = 0;       // bytes handed out from base_ on
  std::size_t high_ = 0;       // the most bytes ever handed out at once
  std::size_t live_ = 0;
};

// A standard allocator on a script memory, for containers that live there.
template <typename T>
struct ScriptMemoryAllocator {
  using value_type = T;

  explicit ScriptMemoryAllocator(ScriptMemory& owner) : memory(&owner) {}
  template <typename U>
  ScriptMemoryAllocator(const ScriptMemoryAllocator<U>& other) : memory(other.memory) {}

  T* allocate(std::size_t count) {
    if (count > ScriptMemory::kReservedBytes / sizeof(T)) throw std::bad_alloc();
    void* piece = memory->allocate(count * sizeof(T));
    if (!piece) throw std::bad_alloc();
    return static_cast<T*>(piece);
  }
  void deallocate(T* piece, std::size_t count) { memory->release(piece, count * sizeof(T)); }
  template <typename U>
  bool operator==(const ScriptMemoryAllocator<U>& other) const {
    return memory == other.memory;
  }

  ScriptMemory* memory;
};

}  // namespace frame
