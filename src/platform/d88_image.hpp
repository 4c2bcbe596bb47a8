// Floppy .d88 images (also .d98 and .88d): the sectors of each track as records with their IDs.
//
// A disk: a header of 2B0h bytes, +00 name[17], +1A write protect (non-zero: protected), +1B
// media, +1C u32 the disk's size with its header, +20 u32 track offsets[164] from the disk's
// start (index cylinder × 2 + head; 0 = unformatted). Old files have 160 offsets and a header of
// 2A0h bytes; their first track starts there. Several disks may follow one another in a file,
// each as long as its size field says.
//
// A track: its sector records one after the other from the track's offset, each a 16-byte
// header, +0 C, +1 H, +2 R, +3 N, +4 u16 sectors in the track, +6 density, +7 deleted mark, +8
// status, +9 five reserved bytes, +E u16 data size, and then the data. Records come in any
// order, may have different sizes and may repeat an ID.
//
// The linear disk: the disk's nominal track layout (the sectors per track and the sector size
// most common among its formatted tracks, the first of them on a tie), two heads, and as many
// cylinders as reach its last formatted track. Physical sector p of it is C = p / (spt × 2),
// H = (p / spt) mod 2, R = p mod spt + 1, found in track C × 2 + H as the first record with the
// ID C/H/R, else as the first with that R whatever its C and H (some disks number their heads
// or cylinders oddly). A record whose data size is not the nominal sector size is not that
// sector: it is not found, as a controller that asks for another size does not find it.
// Deleted data reads as any other. A write replaces the record's data in place; no track moves
// or changes its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/image_disk.hpp"

namespace platform {

constexpr std::size_t kD88HeaderBytes = 0x2B0;
constexpr std::size_t kD88OldHeaderBytes = 0x2A0;
constexpr std::size_t kD88TrackSlots = 164;
constexpr std::size_t kD88OldTrackSlots = 160;
constexpr std::size_t kD88WriteProtectAt = 0x1A;
constexpr std::size_t kD88MediaAt = 0x1B;
constexpr std::size_t kD88DiskSizeAt = 0x1C;
constexpr std::size_t kD88TrackTableAt = 0x20;
constexpr std::uint16_t kD88Heads = 2;

constexpr std::size_t kD88RecordHeaderBytes = 16;
constexpr std::size_t kD88SectorsInTrackAt = 0x04;
constexpr std::size_t kD88DeletedAt = 0x07;
constexpr std::size_t kD88StatusAt = 0x08;
constexpr std::size_t kD88DataSizeAt = 0x0E;

constexpr std::uint32_t kD88MinSectorsPerTrack = 1;
constexpr std::uint32_t kD88MaxSectorsPerTrack = 128;
constexpr std::uint32_t kD88MinDataBytes = 128;
constexpr std::uint32_t kD88MaxDataBytes = 16384;
// More disks than this in one file are refused: each becomes a medium of its drive.
constexpr std::size_t kD88MaxDisks = 256;

// What a record's status byte (the controller's result when the disk was imaged) makes of a
// transfer of its sector:
//   00h good, 10h good with deleted data: reads and writes;
//   B0h data CRC error: reads with a data error; a write rewrites the data field and so mends it;
//   F0h no data address mark: not found on reading; a write makes the data field and mends it;
//   A0h ID CRC error: a data error both ways (the ID cannot be trusted, so nothing is written);
//   C0h no data, E0h no ID address mark: not found both ways;
//   D0h bad cylinder: a seek error both ways;
//   any other: a read fault on reading, a write fault on writing, and nothing written.
// A write that mends a sector, or writes one that had deleted data, sets its status and
// deleted mark to 00h, as a drive that writes the data field with a normal address mark.
struct D88StatusRule {
  std::optional<DiskError> read_error;
  std::optional<DiskError> write_error;
};
D88StatusRule d88_status_rule(std::uint8_t status);

}  // namespace platform
