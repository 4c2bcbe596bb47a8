#include "platform/image_writer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/fat_format.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {

// In the order of ImageFormat.
constexpr std::string_view kContainerNames[] = {"raw", ".fdi", ".hdi", ".nhd", ".d88"};
static_assert(std::size(kContainerNames) == static_cast<std::size_t>(ImageFormat::d88) + 1);

// Per floppy type, in the order of FloppyType.
constexpr std::uint32_t kFdiDriveTypes[] = {0x90, 0x30, 0x10, 0x10};
constexpr std::uint8_t kD88Media[] = {0x20, 0x20, 0x10, 0x10};
static_assert(std::size(kFdiDriveTypes) == kFloppyTypeCount && std::size(kD88Media) == kFloppyTypeCount);

// The eight words of .fdi and .hdi.
constexpr std::size_t kDriveTypeAt = 0x04;
constexpr std::size_t kHeaderSizeAt = 0x08;
constexpr std::size_t kDataSizeAt = 0x0C;
constexpr std::size_t kSectorSizeAt = 0x10;
constexpr std::size_t kSectorsAt = 0x14;
constexpr std::size_t kSurfacesAt = 0x18;
constexpr std::size_t kCylindersAt = 0x1C;
constexpr std::uint32_t kHardDiskDriveType = 0;

constexpr std::string_view kNhdSignature{"T98HDDIMAGE.R0\0", 15};
constexpr std::size_t kNhdHeaderSizeAt = 0x110;
constexpr std::size_t kNhdCylindersAt = 0x114;
constexpr std::size_t kNhdHeadsAt = 0x118;
constexpr std::size_t kNhdSectorsAt = 0x11A;
constexpr std::size_t kNhdSectorSizeAt = 0x11C;

constexpr std::size_t kD88MediaAt = 0x1B;
constexpr std::size_t kD88SizeAt = 0x1C;
constexpr std::size_t kD88TracksAt = 0x20;
constexpr std::uint8_t kD88DoubleDensity = 0x00;
constexpr std::uint8_t kD88StatusGood = 0x00;
constexpr std::uint16_t kD88SmallestSector = 128;

std::uint32_t checked_u32(std::uint64_t value, std::string_view what) {
  if (value > UINT32_MAX) throw ImageFormatError(std::string(what) + " does not fit the header");
  return static_cast<std::uint32_t>(value);
}

FloppyType floppy_type_for(ImageFormat container, const PhysicalGeometry& geometry) {
  const auto type = floppy_type_of(geometry);
  if (!type)
    throw ImageFormatError("a " + std::string(container_name(container)) +
                           " image holds a 2HD or 2DD floppy, not a disk of this geometry");
  return *type;
}

// The header, then the body behind it, its zeros left as holes.
SparseBytes behind_header(std::vector<std::uint8_t> header, const SparseBytes& body) {
  const std::uint64_t header_bytes = header.size();
  SparseBytes file(header_bytes + body.size_bytes());
  file.put(0, std::move(header));
  for (const auto& piece : body.pieces()) file.put(header_bytes + piece.offset, piece.bytes);
  return file;
}

std::vector<std::uint8_t> eight_word_header(std::uint32_t header_bytes, std::uint32_t drive_type,
                                            const PhysicalGeometry& g) {
  std::vector<std::uint8_t> header(header_bytes);
  store_le32(header, kDriveTypeAt, drive_type);
  store_le32(header, kHeaderSizeAt, header_bytes);
  store_le32(header, kDataSizeAt, checked_u32(g.bytes(), "the disk's size"));
  store_le32(header, kSectorSizeAt, g.sector_bytes);
  store_le32(header, kSectorsAt, g.sectors_per_track);
  store_le32(header, kSurfacesAt, g.heads);
  store_le32(header, kCylindersAt, g.cylinders);
  return header;
}

std::vector<std::uint8_t> nhd_header(const PhysicalGeometry& g) {
  std::vector<std::uint8_t> header(kNhdHeaderBytes);
  std::copy(kNhdSignature.begin(), kNhdSignature.end(), header.begin());
  store_le32(header, kNhdHeaderSizeAt, kNhdHeaderBytes);
  store_le32(header, kNhdCylindersAt, g.cylinders);
  store_le16(header, kNhdHeadsAt, g.heads);
  store_le16(header, kNhdSectorsAt, g.sectors_per_track);
  store_le16(header, kNhdSectorSizeAt, g.sector_bytes);
  return header;
}

// N of a sector ID: sector bytes = 128 << N.
std::uint8_t size_code(std::uint16_t sector_bytes) {
  std::uint8_t n = 0;
  while ((kD88SmallestSector << n) < sector_bytes) ++n;
  return n;
}

std::vector<std::uint8_t> encode_d88(const DiskBody& body) {
  const PhysicalGeometry& g = body.geometry;
  const FloppyType type = floppy_type_for(ImageFormat::d88, g);
  const std::size_t tracks = std::size_t{g.cylinders} * g.heads;
  const std::size_t track_bytes = std::size_t{g.sectors_per_track} * (kD88SectorRecordBytes + g.sector_bytes);
  std::vector<std::uint8_t> file(kD88HeaderBytes + tracks * track_bytes);
  file[kD88MediaAt] = kD88Media[static_cast<std::size_t>(type)];
  store_le32(file, kD88SizeAt, static_cast<std::uint32_t>(file.size()));

  const std::vector<std::uint8_t> sectors = body.bytes.flatten();
  auto next_sector = sectors.begin();
  std::size_t at = kD88HeaderBytes;
  for (std::size_t track = 0; track < tracks; ++track) {
    store_le32(file, kD88TracksAt + track * 4, static_cast<std::uint32_t>(at));
    for (std::uint16_t r = 1; r <= g.sectors_per_track; ++r) {
      const std::span<std::uint8_t> record(file.data() + at, kD88SectorRecordBytes);
      record[0] = static_cast<std::uint8_t>(track / g.heads);  // C
      record[1] = static_cast<std::uint8_t>(track % g.heads);  // H
      record[2] = static_cast<std::uint8_t>(r);
      record[3] = size_code(g.sector_bytes);
      store_le16(record, 4, g.sectors_per_track);
      record[6] = kD88DoubleDensity;
      record[7] = 0;  // not deleted
      record[8] = kD88StatusGood;
      store_le16(record, 14, g.sector_bytes);
      at += kD88SectorRecordBytes;
      std::copy_n(next_sector, g.sector_bytes, file.begin() + static_cast<std::ptrdiff_t>(at));
      next_sector += g.sector_bytes;
      at += g.sector_bytes;
    }
  }
  return file;
}

std::string host_reason(int error) { return std::error_code(error, std::generic_category()).message(); }

[[noreturn]] void fail(const std::filesystem::path& file, int error) {
  throw ImageWriteError("cannot write " + file.string() + ": " + host_reason(error));
}

bool write_fully(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The new file beside the image until it takes the image's name; removed if it never does.
class NewFile {
 public:
  // Tries names until one is free; a name taken by another writer meanwhile is skipped.
  explicit NewFile(const std::filesystem::path& file) : file_(file) {
    constexpr int kNameTries = 100;
    const std::filesystem::path directory = file.parent_path().empty() ? "." : file.parent_path();
    for (int attempt = 0; attempt < kNameTries && !fd_; ++attempt) {
      temp_ = directory / ("." + file.filename().string() + ".new-" + std::to_string(::getpid()) + "-" +
                           std::to_string(attempt));
      fd_ = UniqueFd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (!fd_ && errno != EEXIST) fail(file_, errno);
    }
    if (!fd_) fail(file_, EEXIST);
  }
  ~NewFile() {
    fd_ = UniqueFd();
    if (!named_) ::unlink(temp_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // The bytes, complete in the host's file when this returns. They are not forced to the disk
  // (no fsync), as cp does not force them: the name is taken only by a complete file, so a tool
  // that fails or is killed leaves the old file or none, and the host's own write-back makes it
  // durable. Waiting for the disk cost more than the whole conversion of a floppy.
  void write(const SparseBytes& bytes) {
    if (::ftruncate(fd_.get(), static_cast<off_t>(bytes.size_bytes())) != 0) fail(file_, errno);
    for (const auto& piece : bytes.pieces())
      if (!write_fully(fd_.get(), piece.offset, piece.bytes)) fail(file_, errno);
    const int fd = fd_.release();
    if (::close(fd) != 0) fail(file_, errno);
  }

  // Gives the written file the image's name; false when refusing and the name is taken.
  bool take_name(ExistingFile existing) {
    if (existing == ExistingFile::replace) {
      if (::rename(temp_.c_str(), file_.c_str()) != 0) fail(file_, errno);
    } else if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return false;
      if (errno != EINVAL && errno != ENOSYS) fail(file_, errno);
      // A file system that cannot rename without replacing: a new link fails on a taken name too.
      if (::link(temp_.c_str(), file_.c_str()) != 0) {
        if (errno == EEXIST) return false;
        fail(file_, errno);
      }
      ::unlink(temp_.c_str());
    }
    named_ = true;
    return true;
  }

 private:
  std::filesystem::path file_;
  std::filesystem::path temp_;
  UniqueFd fd_;
  bool named_ = false;
};

}  // namespace

std::string_view container_name(ImageFormat container) {
  return kContainerNames[static_cast<std::size_t>(container)];
}

bool holds_floppies(ImageFormat container) {
  return container == ImageFormat::raw || container == ImageFormat::fdi || container == ImageFormat::d88;
}

SparseBytes encode_image(ImageFormat container, const DiskBody& body) {
  const PhysicalGeometry& g = body.geometry;
  switch (container) {
    case ImageFormat::raw:
      return body.bytes;
    case ImageFormat::fdi: {
      const FloppyType type = floppy_type_for(container, g);
      return behind_header(
          eight_word_header(kFdiHeaderBytes, kFdiDriveTypes[static_cast<std::size_t>(type)], g), body.bytes);
    }
    case ImageFormat::d88: {
      std::vector<std::uint8_t> file = encode_d88(body);
      SparseBytes bytes(file.size());
      bytes.put(0, std::move(file));
      return bytes;
    }
    case ImageFormat::hdi:
      return behind_header(eight_word_header(kHdiHeaderBytes, kHardDiskDriveType, g), body.bytes);
    case ImageFormat::nhd:
      return behind_header(nhd_header(g), body.bytes);
  }
  throw ImageFormatError("an unknown image container");
}

WriteResult write_image_file(const std::filesystem::path& file, const SparseBytes& bytes,
                             ExistingFile existing) {
  // A name that cannot be looked at (none) is left to the writing, which says why it fails.
  std::error_code error;
  const auto found = std::filesystem::symlink_status(file, error).type();
  if (existing == ExistingFile::refuse && found != std::filesystem::file_type::not_found &&
      found != std::filesystem::file_type::none)
    return WriteResult::file_exists;
  NewFile new_file(file);
  new_file.write(bytes);
  return new_file.take_name(existing) ? WriteResult::written : WriteResult::file_exists;
}

}  // namespace platform
