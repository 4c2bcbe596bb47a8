#include "platform/disk_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kDirectoryEntryBytes = 32;
constexpr std::uint8_t kMaxSectorsPerCluster = 128;
constexpr std::uint32_t kMaxField16 = 0xFFFF;
// Written bytes after which the host is asked to start writing them to its disk: a flush waits
// until every one is there, and writing started early overlaps the transfers that follow.
// Large enough that the host writes long runs.
constexpr std::uint64_t kWritebackStartBytes = 1 << 20;

// The .fdi drive types: 2HD 1232 KB, 1.44 MB, and the two 640 KB ones.
constexpr std::uint32_t kFdiTypes[] = {0x90, 0x30, 0x10, 0x70};

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t offset) {
  return static_cast<std::uint16_t>(b[offset] | b[offset + 1] << 8);
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t offset) {
  return static_cast<std::uint32_t>(b[offset]) | static_cast<std::uint32_t>(b[offset + 1]) << 8 |
         static_cast<std::uint32_t>(b[offset + 2]) << 16 | static_cast<std::uint32_t>(b[offset + 3]) << 24;
}
void put16(std::vector<std::uint8_t>& b, std::size_t offset, std::uint16_t v) {
  b[offset] = static_cast<std::uint8_t>(v);
  b[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t offset, std::uint32_t v) {
  put16(b, offset, static_cast<std::uint16_t>(v));
  put16(b, offset + 2, static_cast<std::uint16_t>(v >> 16));
}

bool is_power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
bool valid_sector_size(std::uint32_t bytes) {
  return bytes >= kMinSectorBytes && bytes <= kMaxSectorBytes && is_power_of_two(bytes);
}

std::string lower_extension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// pread until done; false on a host error. Fewer bytes than asked only at the end of the file.
bool read_fully(int fd, std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) {
  got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_fully(int fd, std::uint64_t offset, std::span<const std::uint8_t> in) {
  std::size_t done = 0;
  while (done < in.size()) {
    const ssize_t n = ::pwrite(fd, in.data() + done, in.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<DiskGeometry> geometry_from_boot_sector(std::span<const std::uint8_t> boot) {
  if (boot.size() < kBootSectorBytesRead) return std::nullopt;
  DiskGeometry g;
  g.bytes_per_sector = u16_at(boot, 0x0B);
  g.sectors_per_cluster = boot[0x0D];
  g.reserved_sectors = u16_at(boot, 0x0E);
  g.fat_count = boot[0x10];
  g.root_entries = u16_at(boot, 0x11);
  g.total_sectors = u16_at(boot, 0x13);
  if (g.total_sectors == 0) g.total_sectors = u32_at(boot, 0x20);
  g.media = boot[0x15];
  g.sectors_per_fat = u16_at(boot, 0x16);

  if (!valid_sector_size(g.bytes_per_sector)) return std::nullopt;
  if (!is_power_of_two(g.sectors_per_cluster) || g.sectors_per_cluster > kMaxSectorsPerCluster) return std::nullopt;
  if (g.fat_count == 0 || g.reserved_sectors == 0 || g.sectors_per_fat == 0) return std::nullopt;

  const std::uint32_t root_sectors =
      (static_cast<std::uint32_t>(g.root_entries) * kDirectoryEntryBytes + g.bytes_per_sector - 1) / g.bytes_per_sector;
  const std::uint32_t directory_sector =
      g.reserved_sectors + static_cast<std::uint32_t>(g.fat_count) * g.sectors_per_fat;
  const std::uint32_t first_data = directory_sector + root_sectors;
  if (directory_sector > kMaxField16 || first_data > kMaxField16) return std::nullopt;
  if (g.total_sectors < first_data + g.sectors_per_cluster) return std::nullopt;  // not one whole cluster
  // Clusters are numbered from 2, so the highest one is the cluster count + 1.
  const std::uint32_t highest = (g.total_sectors - first_data) / g.sectors_per_cluster + 1;
  if (highest > kMaxField16) return std::nullopt;

  g.root_sectors = static_cast<std::uint16_t>(root_sectors);
  g.directory_sector = static_cast<std::uint16_t>(directory_sector);
  g.first_data_sector = static_cast<std::uint16_t>(first_data);
  g.highest_cluster = static_cast<std::uint16_t>(highest);
  g.cluster_mask = static_cast<std::uint8_t>(g.sectors_per_cluster - 1);
  while ((1u << g.cluster_shift) < g.sectors_per_cluster) ++g.cluster_shift;
  return g;
}

std::optional<std::vector<std::uint8_t>> encode_drive_parameter_block(const DiskGeometry& g, std::uint8_t drive,
                                                                      std::uint8_t unit, int dos_version) {
  const bool new_layout = dos_version / 100 >= kDpbLayoutChangeMajor;
  if (!new_layout && g.sectors_per_fat > 0xFF) return std::nullopt;
  std::vector<std::uint8_t> b(new_layout ? kDpbBytesFrom4 : kDpbBytesBefore4, 0);
  b[0x00] = drive;
  b[0x01] = unit;
  put16(b, 0x02, g.bytes_per_sector);
  b[0x04] = g.cluster_mask;
  b[0x05] = g.cluster_shift;
  put16(b, 0x06, g.reserved_sectors);
  b[0x08] = g.fat_count;
  put16(b, 0x09, g.root_entries);
  put16(b, 0x0B, g.first_data_sector);
  put16(b, 0x0D, g.highest_cluster);
  // From here on the older layout is one byte shorter.
  std::size_t at = 0x0F;
  if (new_layout) {
    put16(b, at, g.sectors_per_fat);
    at += 2;
  } else {
    b[at++] = static_cast<std::uint8_t>(g.sectors_per_fat);
  }
  put16(b, at, g.directory_sector);
  at += 2;
  put32(b, at, 0);  // device header
  at += 4;
  b[at++] = g.media;
  b[at++] = 0;  // accessed
  put32(b, at, 0xFFFFFFFF);  // next parameter block: none
  at += 4;
  put16(b, at, 0);       // cluster where the search for a free one starts
  at += 2;
  put16(b, at, 0xFFFF);  // free clusters: not counted
  at += 2;
  return b;
}

DiskImageError::DiskImageError(const std::filesystem::path& file, const std::string& reason)
    : std::runtime_error("disk image " + file.string() + ": " + reason) {}

FdiParse parse_fdi_header(std::span<const std::uint8_t> first, std::uint64_t file_bytes) {
  if (first.size() < kFdiFieldBytes) return {std::nullopt, "too short for an .fdi header"};
  FdiHeader h;
  if (u32_at(first, 0x00) != 0) return {std::nullopt, "not an .fdi header (its first word is not zero)"};
  h.drive_type = u32_at(first, 0x04);
  h.header_bytes = u32_at(first, 0x08);
  h.data_bytes = u32_at(first, 0x0C);
  h.sector_bytes = u32_at(first, 0x10);
  h.sectors_per_track = u32_at(first, 0x14);
  h.surfaces = u32_at(first, 0x18);
  h.cylinders = u32_at(first, 0x1C);
  if (std::find(std::begin(kFdiTypes), std::end(kFdiTypes), h.drive_type) == std::end(kFdiTypes))
    return {std::nullopt, "unknown .fdi drive type " + std::to_string(h.drive_type)};
  if (h.header_bytes < kFdiFieldBytes || h.header_bytes > file_bytes)
    return {std::nullopt, "the .fdi header size " + std::to_string(h.header_bytes) + " does not fit the file"};
  if (!valid_sector_size(h.sector_bytes))
    return {std::nullopt, "the .fdi sector size " + std::to_string(h.sector_bytes) + " is not a disk's"};
  const std::uint64_t geometry_bytes = static_cast<std::uint64_t>(h.sector_bytes) * h.sectors_per_track *
                                       h.surfaces * h.cylinders;
  if (geometry_bytes == 0 || geometry_bytes != h.data_bytes)
    return {std::nullopt, "the .fdi geometry does not give its data size " + std::to_string(h.data_bytes)};
  if (h.data_bytes > file_bytes - h.header_bytes)
    return {std::nullopt, "the file is shorter than the .fdi header says (" + std::to_string(h.data_bytes) +
                              " data bytes after " + std::to_string(h.header_bytes) + ")"};
  return {h, {}};
}

DiskImage::DiskImage(const std::filesystem::path& file, const std::vector<std::uint32_t>& bad_sectors)
    : file_(file), bad_sectors_(bad_sectors.begin(), bad_sectors.end()) {
  const std::string ext = lower_extension(file);
  if (ext == ".hdm" || ext == ".img" || ext == ".ima") {
    format_ = ImageFormat::raw;
  } else if (ext == ".fdi") {
    format_ = ImageFormat::fdi;
  } else {
    throw DiskImageError(file, "unknown image format (use .hdm, .img, .ima or .fdi)");
  }
  if (auto refusal = open_file()) throw DiskImageError(file, *refusal);
}

std::optional<std::string> DiskImage::open_file() {
  UniqueFd fd(::open(file_.c_str(), O_RDWR | O_CLOEXEC));
  const bool writable = static_cast<bool>(fd);
  if (!fd && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd = UniqueFd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::strerror(errno);
  struct ::stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";

  std::uint64_t body_offset = 0;
  std::optional<std::uint64_t> body_limit;
  if (format_ == ImageFormat::fdi) {
    std::array<std::uint8_t, kFdiFieldBytes> header{};
    std::size_t got = 0;
    if (!read_fully(fd.get(), 0, header, got)) return std::strerror(errno);
    auto parsed = parse_fdi_header(std::span(header).first(got), static_cast<std::uint64_t>(st.st_size));
    if (!parsed.header) return parsed.refusal;
    body_offset = parsed.header->header_bytes;
    body_limit = parsed.header->data_bytes;
  }
  fd_ = std::move(fd);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  writable_ = writable;
  written_ = false;
  writeback_pending_bytes_ = 0;
  body_offset_ = body_offset;
  body_limit_ = body_limit;
  take_state();
  return std::nullopt;
}

void DiskImage::take_state() {
  struct ::stat st {};
  if (!fd_ || ::fstat(fd_.get(), &st) != 0) {
    state_ = {};
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  state_.body = size > body_offset_ ? size - body_offset_ : 0;
  if (body_limit_) state_.body = std::min(state_.body, *body_limit_);
  state_.geometry = read_geometry(state_.body);
}

void DiskImage::look_again() {
  struct ::stat st {};
  if (fd_ && ::stat(file_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
    take_state();
    return;
  }
  flush();
  if (open_file()) {
    // The old file is no longer the medium: nothing more may reach it.
    fd_ = UniqueFd();
    state_ = {};
  }
}

std::optional<DiskGeometry> DiskImage::read_geometry(std::uint64_t body) const {
  if (bad_sectors_.count(0)) return std::nullopt;
  std::array<std::uint8_t, kBootSectorBytesRead> boot{};
  std::size_t got = 0;
  if (!read_fully(fd_.get(), body_offset_, boot, got) || got < boot.size()) return std::nullopt;
  auto g = geometry_from_boot_sector(boot);
  if (!g) return std::nullopt;
  if (body < g->bytes_per_sector) return std::nullopt;  // the boot sector itself is cut off
  // A container says how large the disk is; a volume larger than that is not this disk's.
  if (body_limit_ && static_cast<std::uint64_t>(g->total_sectors) * g->bytes_per_sector > *body_limit_)
    return std::nullopt;
  return g;
}

DiskError DiskImage::boot_error() const {
  // A boot sector that cannot be read leaves DOS with a data error; one that can but is not a
  // FAT volume's, with a medium it does not know.
  return bad_sectors_.count(0) ? DiskError::data : DiskError::unknown_media;
}

std::optional<std::pair<std::uint32_t, DiskError>> DiskImage::first_failure(const DiskGeometry& g,
                                                                           std::uint32_t first,
                                                                           std::uint32_t count) const {
  const std::uint64_t body = state_.body;
  for (std::uint64_t n = first; n < static_cast<std::uint64_t>(first) + count; ++n) {
    const auto sector = static_cast<std::uint32_t>(n);
    if (bad_sectors_.count(sector)) return std::pair{sector, DiskError::data};
    if (n >= g.total_sectors || (n + 1) * g.bytes_per_sector > body)
      return std::pair{sector, DiskError::sector_not_found};
  }
  return std::nullopt;
}

std::optional<DiskError> DiskImage::read(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out) const {
  const auto& g = state_.geometry;
  if (!g) return boot_error();
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * g->bytes_per_sector;
  if (bytes > out.size()) return DiskError::bad_request_length;
  auto failure = first_failure(*g, first, count);
  const std::uint32_t good = failure ? failure->first - first : count;
  std::size_t got = 0;
  const std::uint64_t offset = body_offset_ + static_cast<std::uint64_t>(first) * g->bytes_per_sector;
  if (!read_fully(fd_.get(), offset, out.first(static_cast<std::size_t>(good) * g->bytes_per_sector), got))
    return DiskError::read_fault;
  if (got < static_cast<std::size_t>(good) * g->bytes_per_sector) return DiskError::sector_not_found;
  if (failure) return failure->second;
  return std::nullopt;
}

std::optional<DiskError> DiskImage::write(std::uint32_t first, std::uint32_t count, std::span<const std::uint8_t> in) {
  if (!writable_) return DiskError::write_protect;
  const auto g = state_.geometry;
  if (!g) return boot_error();
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * g->bytes_per_sector;
  if (bytes > in.size()) return DiskError::bad_request_length;
  auto failure = first_failure(*g, first, count);
  const std::uint32_t good = failure ? failure->first - first : count;
  const std::uint64_t offset = body_offset_ + static_cast<std::uint64_t>(first) * g->bytes_per_sector;
  if (good > 0) {
    written_ = true;
    const std::size_t written_bytes = static_cast<std::size_t>(good) * g->bytes_per_sector;
    const bool stored = write_fully(fd_.get(), offset, in.first(written_bytes));
    // No write reaches past the body, so the size stays; the geometry may not.
    if (first == 0) state_.geometry = read_geometry(state_.body);
    if (!stored) return DiskError::write_fault;
    start_writeback(written_bytes);
  }
  if (failure) return failure->second;
  return std::nullopt;
}

void DiskImage::start_writeback(std::uint64_t written_bytes) {
  writeback_pending_bytes_ += written_bytes;
  if (writeback_pending_bytes_ < kWritebackStartBytes) return;
  writeback_pending_bytes_ = 0;
  // Only a request to start: nothing waits here, and a host that refuses does it all at the flush.
  ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void DiskImage::flush() {
  if (!written_) return;
  // A host that cannot make the data durable still holds it in its page cache, which is all
  // a later read needs; the machine has no way to report a failed flush.
  if (::fdatasync(fd_.get()) == 0) written_ = false;
}

}  // namespace platform
