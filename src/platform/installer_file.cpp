#include "platform/installer_file.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "platform/memory_arena.hpp"

namespace platform {
namespace {

constexpr std::size_t kPageBytes = 512;  // the MZ header counts the file in pages of 512 bytes
constexpr std::size_t kHeaderParagraphs = 2;
constexpr std::size_t kStackBytes = 256;

// The MZ header, 28 bytes of fields (little-endian words, offsets in hexadecimal) padded to
// its two paragraphs. The image after it is 92 bytes: the code and the message below.
constexpr std::uint8_t kHeader[] = {
    0x4D, 0x5A,              // 00 signature "MZ"
    0x7C, 0x00,              // 02 bytes in the last 512-byte page: the whole file, 124
    0x01, 0x00,              // 04 pages in the file, the last one partial: 1
    0x00, 0x00,              // 06 relocation entries: none, the code names no segment
    0x02, 0x00,              // 08 header size in paragraphs: 2 (32 bytes)
    0x10, 0x00,              // 0A paragraphs needed after the image: 16, the stack's 256 bytes
    0x10, 0x00,              // 0C paragraphs wanted after the image: no more than those
    0x06, 0x00,              // 0E SS in paragraphs from the image: 6, the first after its 92 bytes
    0x00, 0x01,              // 10 SP: 0100h, the top of those 256 bytes
    0x00, 0x00,              // 12 checksum: not used
    0x00, 0x00,              // 14 IP: 0000h, the first byte of the image
    0x00, 0x00,              // 16 CS in paragraphs from the image: 0
    0x1C, 0x00,              // 18 offset of the relocation table: right after the fields (empty)
    0x00, 0x00,              // 1A overlay number: 0, the main program
    0x00, 0x00, 0x00, 0x00,  // 1C padding to the end of the second paragraph
};

// The code, at CS:0000 of the image. DOS starts an MZ program with DS at its PSP, so the
// message's segment is made DS first.
constexpr std::uint8_t kCode[] = {
    0x0E,              // 00 push cs
    0x1F,              // 01 pop ds          DS = CS, the segment of the message
    0xBA, 0x0E, 0x00,  // 02 mov dx, 000Eh   DS:DX = the message, right after the code
    0xB4, 0x09,        // 05 mov ah, 09h     DOS 09h: write the string up to its '$'
    0xCD, 0x21,        // 07 int 21h
    0xB8, 0x01, 0x4C,  // 09 mov ax, 4C01h   DOS 4Ch: end the program with AL = 1, its return code
    0xCD, 0x21,        // 0C int 21h
};
constexpr std::size_t kMessageOffset = 0x0E;  // the operand of the mov dx

// At 000Eh: one line, with the '$' that ends a string for DOS 09h (the text holds no other).
constexpr std::string_view kMessage =
    "This installer runs on its host computer, not under DOS: start torva there.\r\n$";

constexpr std::size_t kImageBytes = sizeof(kCode) + kMessage.size();
constexpr std::size_t kFileBytes = sizeof(kHeader) + kImageBytes;

constexpr std::uint16_t header_word(std::size_t offset) {
  return static_cast<std::uint16_t>(kHeader[offset] | kHeader[offset + 1] << 8);
}

// What the hand-written fields say, against what the parts measure.
static_assert(sizeof(kHeader) == kHeaderParagraphs * kParagraphBytes &&
              header_word(0x08) == kHeaderParagraphs);
static_assert(header_word(0x02) == kFileBytes % kPageBytes);
static_assert(header_word(0x04) == (kFileBytes + kPageBytes - 1) / kPageBytes);
static_assert(header_word(0x0E) == (kImageBytes + kParagraphBytes - 1) / kParagraphBytes);
static_assert(header_word(0x10) == kStackBytes && header_word(0x0A) * kParagraphBytes == kStackBytes);
static_assert(header_word(0x14) < sizeof(kCode));
static_assert(kMessageOffset == sizeof(kCode) && (kCode[3] | kCode[4] << 8) == kMessageOffset);
static_assert(kMessage.find('$') == kMessage.size() - 1);
static_assert(kFileBytes == 124);

constexpr std::array<std::uint8_t, kFileBytes> kFile = [] {
  std::array<std::uint8_t, kFileBytes> file{};
  auto out = std::copy(std::begin(kHeader), std::end(kHeader), file.begin());
  out = std::copy(std::begin(kCode), std::end(kCode), out);
  for (const char c : kMessage) *out++ = static_cast<std::uint8_t>(c);
  return file;
}();

}  // namespace

BuiltInFile installer_file() { return {kFile, kInstallerFileStamp}; }

}  // namespace platform
