// A disk's linear body and its physical geometry: what an image writer is given, whatever
// container it makes of them.
//
// The body holds every physical sector in the order of its linear number
// (cylinder × heads + head) × sectors per track + sector (sectors counted from 0), each
// sector_bytes long, and nothing else. Bytes are kept as pieces over a zero background, so
// that a new hard disk of a gigabyte costs the few sectors its format program writes, and a
// file made of it can leave the zeros as holes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/physical_geometry.hpp"

namespace platform {

struct BytePiece {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// size_bytes bytes, zero except where a piece puts its bytes. Pieces are in ascending order of
// offset, never overlap, and end inside size_bytes; put() keeps it so.
class SparseBytes {
 public:
  SparseBytes() = default;
  explicit SparseBytes(std::uint64_t size_bytes) : size_bytes_(size_bytes) {}

  std::uint64_t size_bytes() const { return size_bytes_; }
  const std::vector<BytePiece>& pieces() const { return pieces_; }

  // Adds bytes at offset, after every piece so far (throws std::invalid_argument when they
  // would overlap one or pass the end).
  void put(std::uint64_t offset, std::vector<std::uint8_t> bytes);
  // Every byte, the zeros too (for bodies small enough to hold whole).
  std::vector<std::uint8_t> flatten() const;
  // Fills bytes with the bytes from offset on (offset + bytes.size() <= size_bytes()) and
  // returns true; returns false, leaving bytes as they were, when no piece reaches into them.
  bool read(std::uint64_t offset, std::span<std::uint8_t> bytes) const;

 private:
  std::uint64_t size_bytes_ = 0;
  std::vector<BytePiece> pieces_;
};

struct DiskBody {
  PhysicalGeometry geometry;
  SparseBytes bytes;  // geometry.size_bytes() in all
};

// Little-endian fields of headers and boot sectors.
inline void store_le16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void store_le32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
  store_le16(bytes, offset, static_cast<std::uint16_t>(value));
  store_le16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace platform
