// The inside of a FatDrive (fat_drive.hpp), shared with its open files: the volume's FAT in
// memory with its cluster chains, the directories walked so far with their slots, and the
// records of the open files.
//
//   fat_volume.cpp     the BPB, the FAT table, chains, allocation, sectors and cluster data
//   fat_directory.cpp  directory slots, names, paths, the label
//   fat_file.cpp       the open files (DriveFile)
//   fat_drive.cpp      the Drive services on top of these
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/disk_image.hpp"
#include "platform/drive.hpp"

namespace platform {

constexpr std::uint32_t kFat12MaxClusters = 4084;  // one more and the volume is FAT16
constexpr std::uint16_t kFirstCluster = 2;
constexpr std::size_t kSlotBytes = 32;
constexpr std::size_t kSlotNameBytes = 11;
// A subdirectory holds at most this many slots, as DOS allows.
constexpr std::uint32_t kMaxDirectorySlots = 65536;

// The fields of a 32-byte directory slot.
namespace fat_slot {
constexpr std::size_t attributes = 0x0B;
constexpr std::size_t time = 0x16;
constexpr std::size_t date = 0x18;
constexpr std::size_t cluster = 0x1A;
constexpr std::size_t size = 0x1C;
constexpr std::uint8_t end = 0x00;  // this slot and every later one are free
constexpr std::uint8_t deleted = 0xE5;
constexpr std::uint8_t kanji_e5 = 0x05;   // a name whose first byte is E5h
constexpr std::uint8_t long_name = 0x0F;  // the attribute byte of a long-name slot
}  // namespace fat_slot

using SlotName = std::array<std::uint8_t, kSlotNameBytes>;

// A short entry as a directory slot holds it.
struct FatEntry {
  SlotName name{};  // as stored: 05h for a first byte E5h
  std::uint8_t attributes = 0;
  DosTimestamp stamp;
  std::uint16_t cluster = 0;
  std::uint32_t size = 0;
};

// Where a slot is: the first cluster of its directory (0 for the root) and its index there.
struct SlotPlace {
  std::uint16_t directory = 0;
  std::uint32_t index = 0;
  auto operator<=>(const SlotPlace&) const = default;
};

// What an open file of the volume is; shared by every open of the same entry.
struct FatFileNode {
  SlotPlace place;
  bool attached = true;  // false once its entry is removed or replaced
  FatEntry entry;
  bool stamp_fixed = false;  // set by set_stamp: writes no longer move the time
  // The entry (and the FAT sectors its writes changed) not yet stored on the volume.
  bool pending = false;
  // The chain, as walked last (valid while the volume's generation is chain_generation).
  std::vector<std::uint16_t> chain;
  std::uint64_t chain_generation = 0;
  bool chain_known = false;
};

class FatVolume {
 public:
  explicit FatVolume(DiskImage& image) : image_(image) {}

  // Loads the boot sector and the first FAT when they are not held: none, unknown media when
  // the volume has no valid FAT file system, or the transfer's error.
  DosError ready();
  // Drops everything kept; the next ready() reads the volume again. Whatever is still pending
  // is lost (store_pending() first), and the open files it belonged to are detached.
  void forget();
  std::uint64_t generation() const { return generation_; }

  const DiskGeometry& geometry() const { return geometry_; }
  bool fat12() const { return fat12_; }
  std::uint16_t highest_cluster() const { return highest_; }
  std::uint32_t cluster_count() const { return highest_ >= kFirstCluster ? highest_ - 1u : 0u; }
  std::uint32_t cluster_bytes() const {
    return std::uint32_t{geometry_.bytes_per_sector} * geometry_.sectors_per_cluster;
  }

  // The FAT.
  std::uint16_t next(std::uint16_t cluster) const { return table_[cluster]; }
  bool is_end(std::uint16_t value) const { return value >= (fat12_ ? 0xFF8 : 0xFFF8); }
  bool in_range(std::uint16_t cluster) const { return cluster >= kFirstCluster && cluster <= highest_; }
  // The clusters of the chain from first (none for 0), checked: general failure when it loops,
  // leaves the volume or reaches a free or bad cluster.
  DosResult<std::vector<std::uint16_t>> chain(std::uint16_t first) const;
  // Takes up to count free clusters, the lowest first, as a chain linked after last (0 for a
  // new chain); fewer when the volume is full.
  std::vector<std::uint16_t> allocate(std::size_t count, std::uint16_t last);
  // Marks the clusters of a checked chain from keep on free; the one before keep ends it.
  void cut_chain(const std::vector<std::uint16_t>& chain, std::size_t keep);
  std::uint32_t free_clusters() const;
  // Writes the FAT sectors changed since the last call to every copy.
  DosError write_fat();

  // Logical sectors, with a failure as its critical-range error.
  DosError read_sectors(std::uint32_t first, std::uint32_t count, std::span<std::uint8_t> out) const;
  DosError write_sectors(std::uint32_t first, std::uint32_t count, std::span<const std::uint8_t> in);
  std::uint32_t cluster_sector(std::uint16_t cluster) const {
    return geometry_.first_data_sector +
           (std::uint32_t{cluster} - kFirstCluster) * geometry_.sectors_per_cluster;
  }
  // Bytes at offset in the data of a chain, which holds them.
  DosError read_data(const std::vector<std::uint16_t>& chain, std::uint32_t offset,
                     std::span<std::uint8_t> out);
  DosError write_data(const std::vector<std::uint16_t>& chain, std::uint32_t offset,
                      std::span<const std::uint8_t> in);
  DosError zero_data(const std::vector<std::uint16_t>& chain, std::uint32_t offset, std::uint32_t length);

  // Directories (fat_directory.cpp).
  struct Directory {
    std::vector<std::uint16_t> chain;  // empty for the root
    std::vector<std::uint8_t> bytes;   // its whole sectors
    std::uint32_t slots = 0;           // the root's sectors may hold more than its entries
  };
  DosResult<Directory*> directory(std::uint16_t first);
  // What a path names: the directory holding the last component and, when it exists, its slot.
  struct Located {
    std::uint16_t parent = 0;
    std::optional<std::uint32_t> index;
    FatEntry entry;
    bool root = false;  // the empty path
  };
  DosResult<Located> locate(const DosPath& path);
  // The first cluster of the directory a path names (0 for the root); path not found when it
  // is none.
  DosResult<std::uint16_t> directory_of(const DosPath& path);
  // The shown entries of a directory in slot order, with their slots.
  DosResult<std::vector<std::pair<std::uint32_t, FatEntry>>> entries(std::uint16_t first);
  // A new slot in the directory holding entry; access denied when the root is full or a
  // subdirectory cannot grow.
  DosResult<std::uint32_t> add_entry(std::uint16_t first, const FatEntry& entry);
  DosError write_entry(SlotPlace place, const FatEntry& entry);
  // True while the slot still holds an entry of that name (a program may have rewritten the
  // directory behind the drive's back).
  bool holds(SlotPlace place, const SlotName& name);
  // Marks the long-name slots just before the slot deleted, and the slot itself unless
  // keep_short (a rename in place).
  DosError delete_entry(SlotPlace place, bool keep_short = false);
  // Drops what is kept of a directory whose clusters are freed.
  void drop_directory(std::uint16_t first) { directories_.erase(first); }
  std::optional<std::string> label();

  // The record of an open file of the slot, shared with the other opens of it.
  std::shared_ptr<FatFileNode> node(SlotPlace place, const FatEntry& entry);
  // The open record of a slot, if any.
  std::shared_ptr<FatFileNode> open_node(SlotPlace place);
  void move_node(SlotPlace from, SlotPlace to);
  void detach_node(SlotPlace place);
  // The checked chain of an open file.
  DosResult<std::vector<std::uint16_t>*> node_chain(FatFileNode& node);
  // Stores the FAT and the entry of an open file whose writes are pending; access denied when
  // its slot no longer holds it (the file is then detached). A failed store stays pending.
  DosError store_node(FatFileNode& node);
  // Stores every pending open file and the changed FAT sectors: the volume is then consistent.
  DosError store_pending();

  DiskImage& image() { return image_; }

 private:
  DosError load();
  std::uint16_t decode(std::uint32_t cluster) const;
  void set(std::uint16_t cluster, std::uint16_t value);
  // The logical sector and byte in it of a directory slot.
  std::pair<std::uint32_t, std::uint32_t> slot_sector(const Directory& directory, std::uint32_t index) const;
  DosError grow(Directory& directory);
  DosError write_slot_sector(const Directory& directory, std::uint32_t index);
  // The entry of a slot as it is now: an open file's pending entry over the stored one.
  FatEntry current(const FatEntry& stored, SlotPlace place);
  // The slot of a name in a directory, if it is there.
  std::optional<std::uint32_t> find(const Directory& directory, const SlotName& name) const;

  DiskImage& image_;
  bool loaded_ = false;
  std::uint64_t generation_ = 1;
  DiskGeometry geometry_;
  bool fat12_ = true;
  std::uint16_t highest_ = 0;
  std::vector<std::uint8_t> fat_;              // the first copy's bytes
  std::vector<std::uint16_t> table_;           // its entries, decoded
  std::vector<bool> dirty_;                    // per FAT sector
  std::uint16_t search_from_ = kFirstCluster;  // allocation looks from here first
  std::unordered_map<std::uint16_t, Directory> directories_;
  std::map<SlotPlace, std::weak_ptr<FatFileNode>> nodes_;
};

// An open file of the volume (fat_file.cpp).
std::unique_ptr<DriveFile> open_fat_file(std::shared_ptr<FatVolume> volume,
                                         std::shared_ptr<FatFileNode> node);

// The shown name ("NAME.EXT") of a stored one, nullopt when it is no valid 8.3 name.
std::optional<std::string> shown_name(const SlotName& stored);
// The stored form of a valid 8.3 name.
SlotName stored_name(const std::string& name);
FatEntry decode_slot(const std::uint8_t* slot);
void encode_slot(const FatEntry& entry, std::uint8_t* slot);
DosEntry dos_entry(const std::string& name, const FatEntry& entry);

}  // namespace platform
