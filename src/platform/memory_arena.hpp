// Conventional memory as DOS manages it: blocks of 16-byte paragraphs taken from one arena.
//
// The arena is what the profile's memory leaves after DOS itself and the running program's
// own image, so that memory probes, "not enough memory" and buffer sizing behave as on the
// machine and can be driven small from a profile. Blocks are backed by host memory; a block's
// bytes stay valid until it is freed or the arena goes away.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

namespace platform {

constexpr std::uint32_t kParagraphBytes = 16;
// What DOS, its buffers and the resident drivers occupy below the programs.
constexpr std::uint32_t kDosResidentBytes = 64 * 1024;

class MemoryArena {
 public:
  // total_bytes: the machine's memory; program_bytes: the running program's own image.
  MemoryArena(std::uint32_t total_bytes, std::uint32_t program_bytes);

  struct Allocation {
    std::optional<std::uint16_t> segment;  // set on success
    std::uint16_t largest_free = 0;        // paragraphs, reported on failure (function 48h)
  };
  Allocation allocate(std::uint16_t paragraphs);  // function 48h
  bool free(std::uint16_t segment);               // function 49h; false: not the start of a block
  bool resize(std::uint16_t segment, std::uint16_t paragraphs);  // function 4Ah
  std::uint16_t largest_free() const;                            // paragraphs
  std::uint32_t free_bytes() const;

  // The host bytes of an allocated block; empty for a segment that is not one.
  std::span<std::uint8_t> block(std::uint16_t segment);

 private:
  std::uint16_t first_segment_;
  std::uint16_t end_segment_;                      // one past the last paragraph
  std::map<std::uint16_t, std::uint16_t> blocks_;  // segment -> paragraphs, in address order
  // The arena's first paragraph starts a host page: on some processors the host kernel copies
  // file data several times more slowly into a buffer that begins less than 32 bytes past a
  // page boundary (as a large heap block does), and disk and file transfers land here. The
  // pages come from the host zeroed and are only taken when first used.
  struct FreeStorage {
    std::size_t bytes;  // of the mapping
    void operator()(std::uint8_t* storage) const;
  };
  std::unique_ptr<std::uint8_t[], FreeStorage> storage_;
};

}  // namespace platform
