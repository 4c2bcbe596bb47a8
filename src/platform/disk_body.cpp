#include "platform/disk_body.hpp"

#include <algorithm>
#include <stdexcept>

namespace platform {

void SparseBytes::put(std::uint64_t offset, std::vector<std::uint8_t> bytes) {
  const std::uint64_t earliest = pieces_.empty() ? 0 : pieces_.back().offset + pieces_.back().bytes.size();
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

}  // namespace platform
