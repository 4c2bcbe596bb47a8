// Image writers: a disk body with its physical geometry (disk_body.hpp) made into the bytes of
// an image file of a container format, in memory or as a new host file.
//
// Containers, all little-endian:
// - raw (.hdm, .img, .ima): the body alone.
// - .fdi, floppies of the four types only: eight u32 words (+00 0, +04 drive type 90h 2HD
//   1232 KB, 30h 1.44 MB, 10h 2DD 640 or 720 KB, +08 header size 4096, +0C body bytes, +10
//   sector bytes, +14 sectors per track, +18 heads, +1C cylinders) zero-padded to 4096 bytes,
//   then the body.
// - .d88 (.d98, .88d), floppies of the four types only: a 2B0h-byte header (+00 name, empty;
//   +1A write protection 0; +1B media 20h 2HD, 10h 2DD; +1C u32 file size; +20 164 u32 track
//   offsets, index cylinder × 2 + head, 0 for the tracks past the disk's), then each track in
//   that order: its sectors R = 1, 2, ... each as a 16-byte record (C, H, R, N with sector
//   bytes = 128 << N, u16 sectors in the track, density 00h (double), deleted mark 0, status 0
//   (good), 5 reserved bytes, u16 sector bytes) and the sector's data.
// - .hdi, hard disks: the eight u32 words of .fdi with +04 = 0 and +0C the body bytes, padded to
//   4096, then the body.
// - .nhd, hard disks: a 512-byte header (+00 the signature, +10 a comment of 256 bytes, empty;
//   +110 u32 header size 512, +114 u32 cylinders, +118 u16 heads, +11A u16 sectors per track,
//   +11C u16 sector bytes), then the body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/disk_body.hpp"
#include "platform/image_disk.hpp"

namespace platform {

// A container is an image format (image_disk.hpp), which a file's extension names.
// "raw", ".fdi", ".d88", ".hdi", ".nhd", as messages name them.
std::string_view container_name(ImageFormat container);
// Whether the writer of the container makes floppies (raw, .fdi, .d88) or hard disks (.hdi,
// .nhd).
bool holds_floppies(ImageFormat container);

constexpr std::uint32_t kFdiHeaderBytes = 4096;
constexpr std::uint32_t kHdiHeaderBytes = 4096;
constexpr std::uint32_t kNhdHeaderBytes = 512;
constexpr std::uint32_t kD88HeaderBytes = 0x2B0;
constexpr std::size_t kD88TrackSlots = 164;
constexpr std::size_t kD88SectorRecordBytes = 16;

// A container that cannot hold the body's geometry.
class ImageFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The body of a disk as a writer reads it, a piece at a time: fills bytes with the body from
// offset on and returns true, or returns false when they are all zero (bytes may then be left
// as they were). It may throw to stop the writing; nothing is then left behind.
using BodyReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> bytes)>;

// The file bytes of the body in the container; throws ImageFormatError when the container
// cannot hold its geometry. The body's zeros stay holes where the container keeps the body
// whole (everything but .d88).
SparseBytes encode_image(ImageFormat container, const DiskBody& body);

// A host file that could not be written: the message names it and the host's reason.
class ImageWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ExistingFile : std::uint8_t { refuse, replace };
enum class WriteResult : std::uint8_t { written, file_exists };

// Writes the image of the body in the container as the file, whole or not at all: it goes to a
// new file beside it, which takes the file's name at once when it is complete (its durability
// is the host's write-back, as for cp). The body is read in pieces of a few hundred KB, so
// that the memory used stays small whatever the disk's size. With ExistingFile::refuse a file
// of that name (found at the start or appearing meanwhile) is left alone and file_exists
// returned. The body's zeros are left as holes where the container keeps the body whole.
// Throws ImageFormatError as encode_image does and ImageWriteError, leaving nothing behind.
WriteResult write_image_file(const std::filesystem::path& file, ImageFormat container,
                             const PhysicalGeometry& geometry, const BodyReader& body, ExistingFile existing);
WriteResult write_image_file(const std::filesystem::path& file, ImageFormat container, const DiskBody& body,
                             ExistingFile existing);

}  // namespace platform
