// The file table: one entry per source file opened during a run (the main script and every
// include), in the order of opening; entry k has file index k. Entries are never reused,
// because the file index of every token, node and instruction points here for error messages.
// The table lives in a DOS memory block of 64 entries of 90 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace frame {

constexpr std::size_t kMaxSourceFiles = 64;
constexpr std::size_t kFileNameBytes = 80;  // the normalised full path, terminator included

#pragma pack(push, 2)
struct FileEntry {
  std::uint16_t index;
  std::int16_t parent;           // file index of the including file; -1 for the main script
  std::uint32_t saved_position;  // byte offset at which reading resumes after an include ends
  std::array<char, kFileNameBytes> name;
  std::uint16_t line;  // lines read from this file so far
};
#pragma pack(pop)

static_assert(sizeof(FileEntry) == 90);
constexpr std::size_t kFileTableBytes = kMaxSourceFiles * sizeof(FileEntry);
static_assert(kFileTableBytes == 5760);

}  // namespace frame
