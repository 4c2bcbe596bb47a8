#include "platform/text_reader.hpp"

#include <algorithm>

#include "platform/dos_file.hpp"
#include "platform/dos_files.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;

}  // namespace

TextReader::TextReader(DosFile& file, std::size_t buffer_bytes)
    : file_(file), buffer_(std::max<std::size_t>(buffer_bytes, 2)), file_ended_(!file.is_open()) {}

bool TextReader::seek(std::uint32_t offset) {
  if (!file_.is_open()) return false;
  const auto moved = file_.files().seek(file_.handle(), static_cast<std::int32_t>(offset), SeekOrigin::start);
  if (!moved.ok()) return false;
  buffer_offset_ = moved.value;
  index_ = 0;
  fill_ = 0;
  file_ended_ = false;
  return true;
}

// Makes up to wanted bytes available from index_ on (fewer only at the end of the file).
std::size_t TextReader::available(std::size_t wanted) {
  while (fill_ - index_ < wanted && !file_ended_ && !fault_) {
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(index_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(fill_), buffer_.begin());
    buffer_offset_ += static_cast<std::uint32_t>(index_);
    fill_ -= index_;
    index_ = 0;
    const auto got = file_.files().read(file_.handle(), std::span<std::uint8_t>(buffer_).subspan(fill_));
    if (!got.ok()) {
      fault_ = true;
    } else if (got.value == 0) {
      file_ended_ = true;
    } else {
      fill_ += got.value;
    }
  }
  return fill_ - index_;
}

int TextReader::next(std::size_t& raw_length) {
  raw_length = 0;
  const std::size_t have = available(2);
  if (have == 0) return fault_ ? kFault : kEnd;
  const int c = buffer_[index_];
  if (c == kCtrlZ) return kEnd;
  if (c == '\r' && have >= 2 && buffer_[index_ + 1] == '\n') {
    raw_length = 2;
    return '\n';
  }
  raw_length = 1;
  return c;
}

int TextReader::peek() {
  std::size_t raw_length = 0;
  return next(raw_length);
}

std::size_t TextReader::read_line(std::span<char> out) {
  std::size_t length = 0;
  while (length < out.size()) {
    std::size_t raw_length = 0;
    const int c = next(raw_length);
    if (c < 0) break;
    index_ += raw_length;
    out[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return length;
}

}  // namespace platform
