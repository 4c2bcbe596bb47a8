// SHA-256 (FIPS 180-4), fed in pieces of any size: the report's fingerprint of a volume.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace diskdup {

class Sha256 {
 public:
  static constexpr std::size_t kDigestBytes = 32;

  Sha256();
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far, as 64 lower-case hexadecimal digits (what
  // sha256sum prints). Further updates go on from where they were.
  std::string hex_digest() const;

 private:
  static constexpr std::size_t kBlockBytes = 64;
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, kBlockBytes> pending_{};
  std::size_t pending_bytes_ = 0;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace diskdup
