/*
 * Turns a FAT boot sector into a checked geometry, lays that geometry out as a DOS parameter
 * block, and moves logical sectors between callers and a volume inside a shared image file. Each
 * DiskImage keeps its own snapshot of the volume's place, size and geometry, filled by take_state
 * at construction and at look_again. Transfers work from that snapshot: they find how many leading
 * sectors can succeed, move those in one disk call, then report the first failure. A write that
 * includes sector 0 refreshes the geometry, since later transfers depend on it.
 */
#include "platform/disk_image.hpp"

#include <algorithm>
#include <array>

#include "platform/partition_table.hpp"

namespace platform {
namespace {

constexpr std::size_t kDirectoryEntryBytes = 32;
constexpr std::uint8_t kMaxSectorsPerCluster = 128;
constexpr std::uint32_t kMaxField16 = 0xFFFF;

void put16(std::vector<std::uint8_t>& b, std::size_t offset, std::uint16_t v) {
  b[offset] = static_cast<std::uint8_t>(v);
  b[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t offset, std::uint32_t v) {
  put16(b, offset, static_cast<std::uint16_t>(v));
  put16(b, offset + 2, static_cast<std::uint16_t>(v >> 16));
}

// Clearing the lowest set bit leaves zero only for a power of two: 512 & 511 is 0, while 768 & 767
// is 512. Zero is refused separately, which also keeps it from becoming a divisor below.
bool is_power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
bool valid_sector_size(std::uint32_t bytes) {
  return bytes >= kMinSectorBytes && bytes <= kMaxSectorBytes && is_power_of_two(bytes);
}

}  // namespace

std::optional<DiskGeometry> geometry_from_boot_sector(std::span<const std::uint8_t> boot) {
  // The highest field read is the 32-bit total at 20h, ending at 23h, so this one test covers
  // every fixed offset below.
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
  if (!is_power_of_two(g.sectors_per_cluster) || g.sectors_per_cluster > kMaxSectorsPerCluster)
    return std::nullopt;
  if (g.fat_count == 0 || g.reserved_sectors == 0 || g.sectors_per_fat == 0) return std::nullopt;

  // Rounds up, so a partly filled last sector still counts: 100 entries take 3200 bytes, which is
  // 4 sectors of 1024. The sums stay in 32 bits until they are checked against 16, because
  // narrowing earlier would hide an overflow.
  const std::uint32_t root_sectors =
      (static_cast<std::uint32_t>(g.root_entries) * kDirectoryEntryBytes + g.bytes_per_sector - 1) /
      g.bytes_per_sector;
  const std::uint32_t directory_sector =
      g.reserved_sectors + static_cast<std::uint32_t>(g.fat_count) * g.sectors_per_fat;
  const std::uint32_t first_data = directory_sector + root_sectors;
  if (directory_sector > kMaxField16 || first_data > kMaxField16) return std::nullopt;
  // Also keeps the subtraction below from wrapping, and makes the highest cluster at least 2. With
  // 1232 sectors, data from sector 11 and one sector per cluster, there are 1221 clusters,
  // numbered 2 to 1222.
  if (g.total_sectors < first_data + g.sectors_per_cluster) return std::nullopt;  // not one whole cluster
  // Clusters are numbered from 2, so the highest one is the cluster count + 1.
  const std::uint32_t highest = (g.total_sectors - first_data) / g.sectors_per_cluster + 1;
  if (highest > kMaxField16) return std::nullopt;

  g.root_sectors = static_cast<std::uint16_t>(root_sectors);
  g.directory_sector = static_cast<std::uint16_t>(directory_sector);
  g.first_data_sector = static_cast<std::uint16_t>(first_data);
  g.highest_cluster = static_cast<std::uint16_t>(highest);
  // The mask and shift replace division by the cluster size: 8 sectors per cluster give mask 7 and
  // shift 3.
  g.cluster_mask = static_cast<std::uint8_t>(g.sectors_per_cluster - 1);
  while ((1u << g.cluster_shift) < g.sectors_per_cluster) ++g.cluster_shift;
  return g;
}

std::optional<std::vector<std::uint8_t>> encode_drive_parameter_block(const DiskGeometry& g,
                                                                      std::uint8_t drive, std::uint8_t unit,
                                                                      int dos_version) {
  // The version is major × 100 + minor, so 330 gives 3 and the older layout, 500 gives 5 and the
  // newer. Only the older one can refuse, as its sectors per FAT field is a single byte.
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
  // The fields after this one are placed by a running offset, so both layouts share the code
  // below. It ends at 20h or 21h, exactly the size allocated; a field added or widened must change
  // those constants too.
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
  b[at++] = 0;               // accessed
  put32(b, at, 0xFFFFFFFF);  // next parameter block: none
  at += 4;
  put16(b, at, 0);  // cluster where the search for a free one starts
  at += 2;
  put16(b, at, 0xFFFF);  // free clusters: not counted
  at += 2;
  return b;
}

DiskImage::DiskImage(const std::filesystem::path& file, const std::vector<std::uint32_t>& bad_sectors,
                     std::uint32_t partition)
    : DiskImage(std::make_shared<ImageFile>(file), 0, bad_sectors, partition) {}

DiskImage::DiskImage(std::shared_ptr<ImageFile> file, std::size_t disk,
                     const std::vector<std::uint32_t>& bad_sectors, std::uint32_t partition)
    : file_(std::move(file)),
      disk_index_(disk),
      partition_(partition),
      bad_sectors_(bad_sectors.begin(), bad_sectors.end()) {
  // A refusal concerns the disk or partition and stops construction. A boot sector that is not
  // valid is no refusal: the object is built without a geometry and its transfers fail.
  if (auto refusal = take_state()) {
    const std::string which = file_->disk_count() > 1 ? "disk " + std::to_string(disk + 1) + ": " : "";
    throw DiskImageError(file_->path(), which + *refusal);
  }
}

bool DiskImage::writable() const {
  const ImageDisk* inserted = disk();
  return host_writable() && !(inserted && inserted->medium_protected());
}

// The old state is cleared first, so each early return leaves a volume of no bytes and no
// geometry. The place and size must be set before read_geometry, which reads through them.
std::optional<std::string> DiskImage::take_state() {
  state_ = {};
  const ImageDisk* d = disk();
  if (!d) return "the file holds no disk " + std::to_string(disk_index_ + 1);
  if (!d->hard_disk()) {
    if (partition_ != kDefaultPartition)
      return "partition " + std::to_string(partition_) + ": a floppy image holds one volume, partition 1";
    state_.bytes = d->size_bytes();
    state_.size_stated = d->size_stated();
  } else {
    const auto table = read_partition_table(*d);
    if (!table.refusal.empty()) return table.refusal;
    const auto chosen = choose_dos_partition(table.entries, partition_);
    if (!chosen.entry) return chosen.refusal;
    const std::uint64_t sector_bytes = d->geometry().sector_bytes;
    // Partition entries count physical sectors, so the disk's sector size is used here and not the
    // BPB's: a partition at sector 63 of 512 bytes starts at byte 32256.
    state_.offset = chosen.entry->first_sector * sector_bytes;
    state_.bytes = chosen.entry->sector_count * sector_bytes;
    state_.size_stated = true;
  }
  state_.geometry = read_geometry();
  return std::nullopt;
}

// The file is looked at before the state is taken from it. Other volumes on the same file keep
// their own snapshot until their own look.
void DiskImage::look_again() {
  file_->look_again();
  static_cast<void>(take_state());  // a volume that cannot be used now is a medium without format
}

std::optional<DiskGeometry> DiskImage::read_geometry() const {
  const ImageDisk* d = disk();
  if (!d || bad_sectors_.count(0)) return std::nullopt;
  std::array<std::uint8_t, kBootSectorBytesRead> boot{};
  if (state_.bytes < boot.size() || d->read(state_.offset, boot)) return std::nullopt;
  auto g = geometry_from_boot_sector(boot);
  if (!g) return std::nullopt;
  // A truncated file can hold the BPB bytes and still lack the rest of the sector.
  if (state_.bytes < g->bytes_per_sector) return std::nullopt;  // the boot sector itself is cut off
  // A header or table says how large the volume may be; one larger than that is not this disk's.
  if (state_.size_stated && static_cast<std::uint64_t>(g->total_sectors) * g->bytes_per_sector > state_.bytes)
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
  // The counter is 64-bit so that first + count cannot wrap. A listed bad sector is tested first,
  // so it gives a data error even past the volume's end.
  for (std::uint64_t n = first; n < static_cast<std::uint64_t>(first) + count; ++n) {
    const auto sector = static_cast<std::uint32_t>(n);
    if (bad_sectors_.count(sector)) return std::pair{sector, DiskError::data};
    if (n >= g.total_sectors || (n + 1) * g.bytes_per_sector > state_.bytes)
      return std::pair{sector, DiskError::sector_not_found};
  }
  return std::nullopt;
}

std::optional<DiskError> DiskImage::read(std::uint32_t first, std::uint32_t count,
                                         std::span<std::uint8_t> out) const {
  const auto& g = state_.geometry;
  if (!g) return boot_error();
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * g->bytes_per_sector;
  if (bytes > out.size()) return DiskError::bad_request_length;
  const auto failure = first_failure(*g, first, count);
  // If 5 sectors are asked for from 10 and sector 12 is bad, good is 2: sectors 10 and 11 are
  // moved, then the data error is returned.
  const std::uint32_t good = failure ? failure->first - first : count;
  if (good > 0) {
    const ImageDisk* d = disk();
    // A look through another volume can change the shared file while this snapshot still has a
    // geometry, so the disk is tested again here.
    if (!d) return DiskError::unknown_media;
    // The disk moves the sectors before one that fails; those after the failure it was not asked for.
    const std::uint64_t offset = state_.offset + static_cast<std::uint64_t>(first) * g->bytes_per_sector;
    if (auto fault = d->read(offset, out.first(static_cast<std::size_t>(good) * g->bytes_per_sector)))
      return fault->error;
  }
  if (failure) return failure->second;
  return std::nullopt;
}

std::optional<DiskError> DiskImage::write(std::uint32_t first, std::uint32_t count,
                                          std::span<const std::uint8_t> in) {
  // Protection is tested before the format, so a protected medium without a valid boot sector
  // reports write protect.
  if (!writable()) return DiskError::write_protect;
  const auto g = state_.geometry;
  if (!g) return boot_error();
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * g->bytes_per_sector;
  if (bytes > in.size()) return DiskError::bad_request_length;
  const auto failure = first_failure(*g, first, count);
  const std::uint32_t good = failure ? failure->first - first : count;
  if (good > 0) {
    ImageDisk* d = file_->disk(disk_index_);
    if (!d) return DiskError::unknown_media;
    const std::uint64_t offset = state_.offset + static_cast<std::uint64_t>(first) * g->bytes_per_sector;
    // The fault is held until the geometry has been taken again, so a failed write to sector 0
    // refreshes it too. It is returned ahead of failure, which concerns a later sector.
    const auto fault = d->write(offset, in.first(static_cast<std::size_t>(good) * g->bytes_per_sector));
    // No write reaches past the volume, so its place stays; its geometry may not.
    if (first == 0) state_.geometry = read_geometry();
    if (fault) return fault->error;
  }
  if (failure) return failure->second;
  return std::nullopt;
}

void DiskImage::commit() { file_->commit(); }

// The volumes share one opened file and get the same partition number and bad sector list. If one
// disk is refused, its constructor throws and no volumes are returned, not even those already
// made.
std::vector<std::unique_ptr<DiskImage>> open_image_volumes(ImageFiles& files,
                                                           const std::filesystem::path& file,
                                                           const std::vector<std::uint32_t>& bad_sectors,
                                                           std::uint32_t partition, bool every_disk) {
  const auto image = files.open(file);
  const std::size_t disks = every_disk ? image->disk_count() : 1;
  std::vector<std::unique_ptr<DiskImage>> volumes;
  for (std::size_t disk = 0; disk < disks; ++disk)
    volumes.push_back(std::make_unique<DiskImage>(image, disk, bad_sectors, partition));
  return volumes;
}

}  // namespace platform
