// A zero-terminated text in a buffer of fixed size, as the program's work-area fields are.
//
// FixedText<N> occupies exactly N bytes and holds at most N - 1 bytes of text: a copy that
// does not fit is cut, never written beyond the buffer. Where a cut could split a Shift-JIS
// character, the caller trims it (sjis_trim).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace frame {

template <std::size_t N>
class FixedText {
 public:
  static constexpr std::size_t kCapacity = N - 1;  // bytes of text; one more for the terminator

  FixedText() { bytes_.fill(0); }

  // Copies text up to its first zero byte, cut to the capacity. Returns false when it was cut.
  bool assign(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    const std::size_t n = std::min(text.size(), kCapacity);
    std::copy_n(text.begin(), n, bytes_.begin());
    bytes_[n] = 0;
    return n == text.size();
  }
  bool append(std::string_view text) {
    const std::size_t have = size();
    text = text.substr(0, text.find('\0'));
    const std::size_t n = std::min(text.size(), kCapacity - have);
    std::copy_n(text.begin(), n, bytes_.begin() + have);
    bytes_[have + n] = 0;
    return n == text.size();
  }
  void clear() { bytes_[0] = 0; }

  std::size_t size() const { return std::char_traits<char>::length(bytes_.data()); }
  bool empty() const { return bytes_[0] == 0; }
  std::string_view view() const { return {bytes_.data(), size()}; }

 private:
  std::array<char, N> bytes_;
};

}  // namespace frame
