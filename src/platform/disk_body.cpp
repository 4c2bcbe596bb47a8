/*
 * Keeps a byte range that is mostly zeros as a sorted list of non-empty pieces, which put appends,
 * read searches and flatten writes out over zeros.
 */
#include "platform/disk_body.hpp"

#include <algorithm>
#include <stdexcept>

namespace platform {

void SparseBytes::put(std::uint64_t offset, std::vector<std::uint8_t> bytes) {
  const std::uint64_t earliest = pieces_.empty() ? 0 : pieces_.back().offset + pieces_.back().bytes.size();
  // The order of the tests matters: offset is known to be within the size before it is subtracted,
  // so the subtraction cannot wrap. With a piece of 20 bytes at 10, the next may start at 30 but
  // not at 29.
  if (offset < earliest || offset > size_bytes_ || bytes.size() > size_bytes_ - offset)
    throw std::invalid_argument("a piece of bytes overlaps another or passes the end");
  if (!bytes.empty()) pieces_.push_back({offset, std::move(bytes)});
}

std::vector<std::uint8_t> SparseBytes::flatten() const {
  std::vector<std::uint8_t> all(size_bytes_);
  for (const auto& piece : pieces_)
    std::copy(piece.bytes.begin(), piece.bytes.end(),
              all.begin() + static_cast<std::ptrdiff_t>(piece.offset));
  return all;
}

bool SparseBytes::read(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
  const std::uint64_t end = offset + bytes.size();
  // The first piece that ends after offset.
  auto piece = std::partition_point(pieces_.begin(), pieces_.end(), [offset](const BytePiece& p) {
    return p.offset + p.bytes.size() <= offset;
  });
  if (piece == pieces_.end() || piece->offset >= end) return false;
  std::fill(bytes.begin(), bytes.end(), 0);
  for (; piece != pieces_.end() && piece->offset < end; ++piece) {
    // Only the overlap is copied. Reading 10 bytes from 5 with a piece at 10 puts 5 bytes at index
    // 5 and leaves zeros before them.
    const std::uint64_t from = std::max(offset, piece->offset);
    const std::uint64_t to = std::min<std::uint64_t>(end, piece->offset + piece->bytes.size());
    std::copy_n(piece->bytes.begin() + static_cast<std::ptrdiff_t>(from - piece->offset), to - from,
                bytes.begin() + static_cast<std::ptrdiff_t>(from - offset));
  }
  return true;
}

}  // namespace platform
