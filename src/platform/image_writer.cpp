#include "platform/image_writer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/fat_format.hpp"
#include "platform/image_journal.hpp"
#include "platform/image_lock.hpp"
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

// Where an encoder puts the bytes of an image file: pieces in ascending order of offset, the
// bytes between them zero.
class ImageSink {
 public:
  virtual ~ImageSink() = default;
  virtual void write(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

// An image file of a container: its header (for .d88 with the track table), its size, and the
// way the body follows the header.
struct ImageLayout {
  std::vector<std::uint8_t> header;
  std::uint64_t file_bytes = 0;
  bool sector_records = false;  // .d88: each sector behind its record, else the body whole
};

std::size_t d88_track_bytes(const PhysicalGeometry& g) {
  return std::size_t{g.sectors_per_track} * (kD88SectorRecordBytes + g.sector_bytes);
}

std::vector<std::uint8_t> d88_header(const PhysicalGeometry& g, std::uint64_t file_bytes) {
  const FloppyType type = floppy_type_for(ImageFormat::d88, g);
  std::vector<std::uint8_t> header(kD88HeaderBytes);
  header[kD88MediaAt] = kD88Media[static_cast<std::size_t>(type)];
  store_le32(header, kD88SizeAt, static_cast<std::uint32_t>(file_bytes));
  const std::size_t tracks = std::size_t{g.cylinders} * g.heads;
  for (std::size_t track = 0; track < tracks; ++track)
    store_le32(header, kD88TracksAt + track * 4,
               static_cast<std::uint32_t>(kD88HeaderBytes + track * d88_track_bytes(g)));
  return header;
}

ImageLayout body_whole_behind(std::vector<std::uint8_t> header, const PhysicalGeometry& g) {
  const std::uint64_t file_bytes = header.size() + g.bytes();
  return {std::move(header), file_bytes, false};
}

// Throws ImageFormatError when the container cannot hold the geometry.
ImageLayout layout_of(ImageFormat container, const PhysicalGeometry& g) {
  switch (container) {
    case ImageFormat::raw:
      return body_whole_behind({}, g);
    case ImageFormat::fdi: {
      const FloppyType type = floppy_type_for(container, g);
      return body_whole_behind(
          eight_word_header(kFdiHeaderBytes, kFdiDriveTypes[static_cast<std::size_t>(type)], g), g);
    }
    case ImageFormat::d88: {
      const std::uint64_t file_bytes =
          kD88HeaderBytes + std::uint64_t{g.cylinders} * g.heads * d88_track_bytes(g);
      return {d88_header(g, file_bytes), file_bytes, true};
    }
    case ImageFormat::hdi:
      return body_whole_behind(eight_word_header(kHdiHeaderBytes, kHardDiskDriveType, g), g);
    case ImageFormat::nhd:
      return body_whole_behind(nhd_header(g), g);
  }
  throw ImageFormatError("an unknown image container");
}

// The body is read and written in pieces of about this many bytes (whole tracks for .d88),
// one buffer reused for all of them: a floppy costs a few system calls and little memory.
constexpr std::size_t kPieceBytes = 256 * 1024;

void put_body_whole(const PhysicalGeometry& g, std::uint64_t at, const BodyReader& body, ImageSink& sink) {
  std::vector<std::uint8_t> piece;
  for (std::uint64_t offset = 0; offset < g.bytes(); offset += piece.size()) {
    piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, g.bytes() - offset)));
    if (body(offset, piece)) sink.write(at + offset, piece);
  }
}

// The tracks first, first + 1, ... in file, whose tail holds their sectors in the order of
// the body: each sector moves forward to its place behind its record (R = 1, 2, ...). A sector
// never moves past the ones still to move, so one buffer does for both.
void lay_out_tracks(const PhysicalGeometry& g, std::size_t first, std::span<std::uint8_t> file) {
  const std::size_t sectors = file.size() / (kD88SectorRecordBytes + g.sector_bytes);
  std::uint8_t* from = file.data() + sectors * kD88SectorRecordBytes;
  std::uint8_t* at = file.data();
  for (std::size_t i = 0; i < sectors; ++i, from += g.sector_bytes) {
    const std::size_t track = first + i / g.sectors_per_track;
    const std::span<std::uint8_t> record(at, kD88SectorRecordBytes);
    std::memmove(at + kD88SectorRecordBytes, from, g.sector_bytes);
    std::fill(record.begin(), record.end(), 0);
    record[0] = static_cast<std::uint8_t>(track / g.heads);  // C
    record[1] = static_cast<std::uint8_t>(track % g.heads);  // H
    record[2] = static_cast<std::uint8_t>(i % g.sectors_per_track + 1);
    record[3] = size_code(g.sector_bytes);
    store_le16(record, 4, g.sectors_per_track);
    record[6] = kD88DoubleDensity;
    record[7] = 0;  // not deleted
    record[8] = kD88StatusGood;
    store_le16(record, 14, g.sector_bytes);
    at += kD88SectorRecordBytes + g.sector_bytes;
  }
}

void put_body_in_tracks(const PhysicalGeometry& g, const BodyReader& body, ImageSink& sink) {
  const std::size_t tracks = std::size_t{g.cylinders} * g.heads;
  const std::size_t track_body = std::size_t{g.sectors_per_track} * g.sector_bytes;
  const std::size_t per_piece = std::max<std::size_t>(1, kPieceBytes / d88_track_bytes(g));
  std::vector<std::uint8_t> file;
  for (std::size_t first = 0; first < tracks; first += per_piece) {
    const std::size_t count = std::min(per_piece, tracks - first);
    file.resize(count * d88_track_bytes(g));
    const std::span<std::uint8_t> sectors(file.data() + file.size() - count * track_body, count * track_body);
    if (!body(first * track_body, sectors)) std::fill(sectors.begin(), sectors.end(), 0);
    lay_out_tracks(g, first, file);
    sink.write(kD88HeaderBytes + first * d88_track_bytes(g), file);
  }
}

void encode(const ImageLayout& layout, const PhysicalGeometry& g, const BodyReader& body, ImageSink& sink) {
  if (!layout.header.empty()) sink.write(0, layout.header);
  if (layout.sector_records)
    put_body_in_tracks(g, body, sink);
  else
    put_body_whole(g, layout.header.size(), body, sink);
}

class MemorySink : public ImageSink {
 public:
  explicit MemorySink(std::uint64_t file_bytes) : bytes_(file_bytes) {}
  void write(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    bytes_.put(offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  SparseBytes take() { return std::move(bytes_); }

 private:
  SparseBytes bytes_;
};

BodyReader reader_of(const DiskBody& body) {
  return
      [&body](std::uint64_t offset, std::span<std::uint8_t> bytes) { return body.bytes.read(offset, bytes); };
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
// Where the file system has unnamed files, it is one until it is complete, so that a kill -9
// or a signal part-way through leaves nothing behind, however large the image; elsewhere it
// has its temporary name from the start, and the destructor removes it.
class NewFile : public ImageSink {
 public:
  explicit NewFile(const std::filesystem::path& file)
      : file_(file), directory_(file.parent_path().empty() ? "." : file.parent_path()) {
    fd_ = UniqueFd(::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd_) return;
    // No unnamed files here (EISDIR: a kernel that does not know them).
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(file_, errno);
    for (int attempt = 0; attempt < kNameTries && !fd_; ++attempt) {
      temp_ = temp_name(attempt);
      fd_ = UniqueFd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (!fd_ && errno != EEXIST) fail(file_, errno);
    }
    if (!fd_) fail(file_, EEXIST);
  }
  ~NewFile() override {
    fd_ = UniqueFd();
    if (!temp_.empty() && !named_) ::unlink(temp_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Sets the file's size; the bytes then come through write() and the file is complete when
  // close() returns. They are not forced to the disk (no fsync), as cp does not force them: the
  // name is taken only by a complete file, so a tool that fails or is killed leaves the old
  // file or none, and the host's own write-back makes it durable. Waiting for the disk cost
  // more than the whole conversion of a floppy.
  void set_size(std::uint64_t file_bytes) {
    if (::ftruncate(fd_.get(), static_cast<off_t>(file_bytes)) != 0) fail(file_, errno);
  }
  void write(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (!write_fully(fd_.get(), offset, bytes)) fail(file_, errno);
  }
  void close() {
    if (temp_.empty()) give_temporary_name();
    if (::close(fd_.release()) != 0) fail(file_, errno);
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
  // Tries names until one is free; a name taken by another writer meanwhile is skipped.
  static constexpr int kNameTries = 100;

  std::filesystem::path temp_name(int attempt) const {
    return directory_ / ("." + file_.filename().string() + ".new-" + std::to_string(::getpid()) + "-" +
                         std::to_string(attempt));
  }

  // The complete unnamed file takes a temporary name beside the image, so that taking the
  // image's name is the same rename as for a named one.
  void give_temporary_name() {
    const std::string open_file = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
      const std::filesystem::path name = temp_name(attempt);
      if (::linkat(AT_FDCWD, open_file.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_ = name;
        return;
      }
      if (errno != EEXIST) fail(file_, errno);
    }
    fail(file_, EEXIST);
  }

  std::filesystem::path file_;
  std::filesystem::path directory_;
  std::filesystem::path temp_;  // empty while the file has no name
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
  const ImageLayout layout = layout_of(container, body.geometry);
  MemorySink sink(layout.file_bytes);
  encode(layout, body.geometry, reader_of(body), sink);
  return sink.take();
}

WriteResult write_image_file(const std::filesystem::path& file, ImageFormat container,
                             const PhysicalGeometry& geometry, const BodyReader& body,
                             ExistingFile existing) {
  const ImageLayout layout = layout_of(container, geometry);
  // A name that cannot be looked at (none) is left to the writing, which says why it fails.
  std::error_code error;
  const auto found = std::filesystem::symlink_status(file, error).type();
  if (existing == ExistingFile::refuse && found != std::filesystem::file_type::not_found &&
      found != std::filesystem::file_type::none)
    return WriteResult::file_exists;
  NewFile new_file(file);
  new_file.set_size(layout.file_bytes);
  encode(layout, geometry, body, new_file);
  new_file.close();
  // The image replaced must not be one that a program has open: its writes would go on into
  // the old file and its journal. The lock is held until the new file has the name.
  UniqueFd replaced;
  if (existing == ExistingFile::replace) {
    replaced = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (replaced) {
      const ImageLock lock = lock_image_file(replaced.get());
      if (!lock.refusal.empty()) throw ImageWriteError("cannot write " + file.string() + ": " + lock.refusal);
    }
  }
  if (!new_file.take_name(existing)) return WriteResult::file_exists;
  // A journal left by an old image of this name holds writes for that one, never for this.
  const std::filesystem::path journal = journal_path_for(file);
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
    throw ImageWriteError("cannot remove the stale journal " + journal.string() + ": " + host_reason(errno));
  return WriteResult::written;
}

WriteResult write_image_file(const std::filesystem::path& file, ImageFormat container, const DiskBody& body,
                             ExistingFile existing) {
  return write_image_file(file, container, body.geometry, reader_of(body), existing);
}

}  // namespace platform
