#include "platform/d88_image.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>

namespace platform {
namespace {

// The reads that index a disk take this much at a time, so that a disk whose tracks follow one
// another is indexed in a few host calls.
constexpr std::size_t kIndexReadBytes = 256 * 1024;
// Sectors whose data lie at most this far apart in the file are read with one host call and
// the bytes between them dropped (they are the records' headers on a usual disk).
constexpr std::uint64_t kReadGapBytes = 256;

constexpr std::uint8_t kStatusGood = 0x00;
constexpr std::uint8_t kStatusDeletedData = 0x10;
constexpr std::uint8_t kStatusIdCrc = 0xA0;
constexpr std::uint8_t kStatusDataCrc = 0xB0;
constexpr std::uint8_t kStatusNoData = 0xC0;
constexpr std::uint8_t kStatusBadCylinder = 0xD0;
constexpr std::uint8_t kStatusNoIdMark = 0xE0;
constexpr std::uint8_t kStatusNoDataMark = 0xF0;

using RecordHeader = std::array<std::uint8_t, kD88RecordHeaderBytes>;

struct Record {
  std::uint64_t at = 0;  // where its header lies in the file
  RecordHeader header{};
  std::uint8_t c() const { return header[0]; }
  std::uint8_t h() const { return header[1]; }
  std::uint8_t r() const { return header[2]; }
  std::uint16_t sectors_in_track() const { return u16_at(header, kD88SectorsInTrackAt); }
  std::uint16_t data_bytes() const { return u16_at(header, kD88DataSizeAt); }
  std::uint64_t data_at() const { return at + kD88RecordHeaderBytes; }
  std::uint64_t end() const { return data_at() + data_bytes(); }
  // Whether writing its data changes its header too.
  bool write_mends() const { return header[kD88StatusAt] != kStatusGood || header[kD88DeletedAt] != 0; }
};

// A run of the bytes a transfer moves: inside one sector's data.
struct Piece {
  std::uint64_t file_at;
  std::size_t length;
  std::size_t buffer_at;  // from the start of the transfer
  std::size_t record;
};

// The pieces of a transfer in linear order, up to the first sector that fails.
struct Walk {
  std::vector<Piece> pieces;
  std::optional<DiskFault> fault;
};

class D88Disk final : public ImageDisk {
 public:
  D88Disk(HostFile& file, bool write_protected, PhysicalGeometry geometry, std::vector<Record> records,
          std::vector<std::int32_t> linear)
      : file_(file),
        write_protected_(write_protected),
        geometry_(geometry),
        records_(std::move(records)),
        linear_(std::move(linear)) {}

  ImageFormat format() const override { return ImageFormat::d88; }
  std::uint64_t size_bytes() const override { return geometry_.bytes(); }
  bool size_stated() const override { return true; }
  PhysicalGeometry geometry() const override { return geometry_; }
  bool hard_disk() const override { return false; }
  bool medium_protected() const override { return write_protected_; }

  std::optional<DiskFault> read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    const Walk walk = walk_sectors(offset, out.size(), false);
    std::vector<std::uint8_t> scratch;
    for (std::size_t first = 0; first < walk.pieces.size();) {
      std::size_t last = first;
      while (last + 1 < walk.pieces.size() && readable_together(walk.pieces[last], walk.pieces[last + 1]))
        ++last;
      if (auto fault =
              read_group(offset, std::span(walk.pieces).subspan(first, last - first + 1), out, scratch))
        return fault;
      first = last + 1;
    }
    return walk.fault;
  }

  std::optional<DiskFault> write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    const Walk walk = walk_sectors(offset, in.size(), true);
    std::vector<bool> mended(records_.size(), false);  // the records whose header this write changes
    for (const auto& piece : walk.pieces) {
      auto& record = records_[piece.record];
      if (!record.write_mends()) continue;
      record.header[kD88StatusAt] = kStatusGood;
      record.header[kD88DeletedAt] = 0;
      mended[piece.record] = true;
    }
    for (std::size_t first = 0; first < walk.pieces.size();) {
      std::size_t last = first;
      while (last + 1 < walk.pieces.size() && writable_together(walk.pieces[last], walk.pieces[last + 1]))
        ++last;
      const auto group = std::span(walk.pieces).subspan(first, last - first + 1);
      if (!write_group(group, in, mended))
        return DiskFault{offset + group.front().buffer_at, DiskError::write_fault};
      first = last + 1;
    }
    return walk.fault;
  }

 private:
  Walk walk_sectors(std::uint64_t offset, std::size_t count, bool writing) const {
    Walk walk;
    const std::uint64_t size = geometry_.bytes();
    const std::uint64_t end = offset + count;
    const std::uint64_t sector_bytes = geometry_.sector_bytes;
    std::uint64_t at = offset;
    while (at < end) {
      if (at >= size) {
        walk.fault = DiskFault{at, DiskError::sector_not_found};
        break;
      }
      const std::uint64_t sector = at / sector_bytes;
      const std::uint64_t sector_end = std::min(end, (sector + 1) * sector_bytes);
      const std::int32_t record = linear_[static_cast<std::size_t>(sector)];
      if (record < 0) {
        walk.fault = DiskFault{at, DiskError::sector_not_found};
        break;
      }
      const auto rule = d88_status_rule(records_[static_cast<std::size_t>(record)].header[kD88StatusAt]);
      if (const auto error = writing ? rule.write_error : rule.read_error) {
        walk.fault = DiskFault{at, *error};
        break;
      }
      walk.pieces.push_back(
          {records_[static_cast<std::size_t>(record)].data_at() + (at - sector * sector_bytes),
           static_cast<std::size_t>(sector_end - at), static_cast<std::size_t>(at - offset),
           static_cast<std::size_t>(record)});
      at = sector_end;
    }
    return walk;
  }

  static bool readable_together(const Piece& a, const Piece& b) {
    return b.file_at >= a.file_at + a.length && b.file_at - (a.file_at + a.length) <= kReadGapBytes;
  }

  // b follows a in the file with exactly b's record header between them, which goes along.
  bool writable_together(const Piece& a, const Piece& b) const {
    const Record& ra = records_[a.record];
    const Record& rb = records_[b.record];
    return a.file_at + a.length == ra.end() && b.file_at == rb.data_at() && rb.at == ra.end();
  }

  // One host read for the pieces; a short one leaves the sectors it did not reach not found.
  std::optional<DiskFault> read_group(std::uint64_t offset, std::span<const Piece> group,
                                      std::span<std::uint8_t> out, std::vector<std::uint8_t>& scratch) const {
    const std::uint64_t from = group.front().file_at;
    const std::uint64_t to = group.back().file_at + group.back().length;
    scratch.resize(static_cast<std::size_t>(to - from));
    const auto got = file_.read(from, scratch);
    if (!got) return DiskFault{offset + group.front().buffer_at, DiskError::read_fault};
    for (const auto& piece : group) {
      const auto start = static_cast<std::size_t>(piece.file_at - from);
      // A file cut since the disk was indexed.
      if (start + piece.length > *got)
        return DiskFault{offset + piece.buffer_at, DiskError::sector_not_found};
      std::memcpy(out.data() + piece.buffer_at, scratch.data() + start, piece.length);
    }
    return std::nullopt;
  }

  // One host write for the pieces and the record headers between them. The first record's
  // header goes too when the write mends it; the others went with the group already.
  bool write_group(std::span<const Piece> group, std::span<const std::uint8_t> in,
                   const std::vector<bool>& mended) {
    std::vector<std::span<const std::uint8_t>> parts;
    parts.reserve(group.size() * 2);
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i > 0) parts.emplace_back(records_[group[i].record].header);
      parts.push_back(in.subspan(group[i].buffer_at, group[i].length));
    }
    if (!file_.write_pieces(group.front().file_at, parts)) return false;
    const Record& first = records_[group.front().record];
    return !mended[group.front().record] || file_.write(first.at, first.header);
  }

  HostFile& file_;
  bool write_protected_;
  PhysicalGeometry geometry_;
  std::vector<Record> records_;
  // For each physical sector of the linear disk, the index of its record, or -1 when the disk
  // does not have it.
  std::vector<std::int32_t> linear_;
};

// Reads a disk's bytes for indexing through a window that moves on as it is asked for more.
class IndexReader {
 public:
  IndexReader(const HostFile& file, std::uint64_t base, std::uint64_t size)
      : file_(file), base_(base), size_(size) {}

  // The count bytes at offset (from the disk's start, inside its size), or an empty span on a
  // host error or a file shorter than it was.
  std::span<const std::uint8_t> at(std::uint64_t offset, std::size_t count) {
    if (offset < start_ || offset + count > start_ + filled_) {
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(std::max(count, kIndexReadBytes), size_ - offset));
      // Not zeroed first: the read fills it, and a disk is indexed at every look.
      if (length > capacity_) window_.reset(new std::uint8_t[capacity_ = length]);
      const auto got = file_.read(base_ + offset, std::span(window_.get(), length));
      filled_ = got ? *got : 0;
      start_ = offset;
      if (filled_ < count) return {};
    }
    return std::span<const std::uint8_t>(window_.get() + (offset - start_), count);
  }

 private:
  const HostFile& file_;
  std::uint64_t base_;
  std::uint64_t size_;
  std::uint64_t start_ = 0;
  std::unique_ptr<std::uint8_t[]> window_;
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0;  // bytes of the window read from start_
};

struct TrackLayout {
  std::uint16_t sectors;
  std::uint16_t sector_bytes;
  auto operator<=>(const TrackLayout&) const = default;
};

struct DiskParse {
  std::unique_ptr<ImageDisk> disk;
  std::uint64_t size = 0;  // the disk's bytes in the file
  std::string refusal;
};

std::string hex(std::size_t value) {
  constexpr const char* kDigits = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

std::string track_label(std::size_t slot) {
  return "track " + std::to_string(slot) + " (cylinder " + std::to_string(slot / kD88Heads) + ", head " +
         std::to_string(slot % kD88Heads) + ")";
}

// The records of one track, in file order, or the reason the track is refused.
std::string read_track(IndexReader& reader, std::uint64_t base, std::uint64_t size, std::size_t slot,
                       std::uint64_t offset, std::vector<Record>& records) {
  std::uint64_t at = offset;
  std::size_t count = 1;
  for (std::size_t k = 0; k < count; ++k) {
    // Made only for a refusal: a disk has thousands of records.
    const auto record_label = [&] {
      return track_label(slot) + ", sector record " + std::to_string(k + 1) + ": ";
    };
    if (at + kD88RecordHeaderBytes > size) return record_label() + "it runs past the disk's end";
    const auto bytes = reader.at(at, kD88RecordHeaderBytes);
    if (bytes.empty()) return record_label() + "it cannot be read";
    Record record;
    record.at = base + at;
    std::copy(bytes.begin(), bytes.end(), record.header.begin());
    if (k == 0) {
      count = record.sectors_in_track();
      if (count < kD88MinSectorsPerTrack || count > kD88MaxSectorsPerTrack)
        return record_label() + "its sectors in the track (+04) " + std::to_string(count) +
               " is outside 1-128";
    }
    const std::uint32_t data = record.data_bytes();
    if (data < kD88MinDataBytes || data > kD88MaxDataBytes)
      return record_label() + "its data size (+0E) " + std::to_string(data) + " is outside 128-16384";
    if (at + kD88RecordHeaderBytes + data > size) return record_label() + "its data run past the disk's end";
    records.push_back(record);
    at += kD88RecordHeaderBytes + data;
  }
  return {};
}

// The layout most tracks have, the first of them on a tie.
TrackLayout nominal_layout(const std::vector<TrackLayout>& layouts) {
  std::map<TrackLayout, std::size_t> counts;
  for (const auto& layout : layouts) ++counts[layout];
  TrackLayout best = layouts.front();
  for (const auto& layout : layouts)
    if (counts[layout] > counts[best]) best = layout;
  return best;
}

// For each physical sector of the linear disk, its record.
std::vector<std::int32_t> map_sectors(const std::vector<Record>& records,
                                      const std::vector<std::vector<std::size_t>>& tracks,
                                      const PhysicalGeometry& geometry) {
  std::vector<std::int32_t> linear(static_cast<std::size_t>(geometry.sectors()), -1);
  const std::size_t spt = geometry.sectors_per_track;
  for (std::size_t slot = 0; slot < static_cast<std::size_t>(geometry.cylinders) * kD88Heads; ++slot) {
    for (std::size_t r = 1; r <= spt; ++r) {
      std::optional<std::size_t> exact, by_r;
      for (const std::size_t index : tracks[slot]) {
        const Record& record = records[index];
        if (std::size_t{record.r()} != r) continue;
        if (!by_r) by_r = index;
        if (std::size_t{record.c()} == slot / kD88Heads && std::size_t{record.h()} == slot % kD88Heads) {
          exact = index;
          break;
        }
      }
      const auto found = exact ? exact : by_r;
      if (found && records[*found].data_bytes() == geometry.sector_bytes)
        linear[slot * spt + r - 1] = static_cast<std::int32_t>(*found);
    }
  }
  return linear;
}

DiskParse parse_disk(HostFile& file, std::uint64_t base, std::uint64_t file_bytes) {
  const std::uint64_t left = file_bytes - base;
  if (left < kD88OldHeaderBytes) return {nullptr, 0, "too short for a .d88 header"};
  std::array<std::uint8_t, kD88HeaderBytes> header{};
  const auto header_span =
      std::span(header).first(static_cast<std::size_t>(std::min<std::uint64_t>(left, header.size())));
  const auto got = file.read(base, header_span);
  if (!got) return {nullptr, 0, std::strerror(errno)};
  if (*got < header_span.size()) return {nullptr, 0, "too short for a .d88 header"};

  // An old header ends where its first track starts, before the four offsets a new one adds.
  std::uint64_t first_track = 0;
  for (std::size_t slot = 0; slot < kD88OldTrackSlots; ++slot)
    if (const std::uint32_t offset = u32_at(header, kD88TrackTableAt + slot * 4); offset != 0)
      first_track = first_track == 0 ? offset : std::min<std::uint64_t>(first_track, offset);
  const bool old = first_track != 0 && first_track < kD88HeaderBytes;
  const std::size_t header_bytes = old ? kD88OldHeaderBytes : kD88HeaderBytes;
  const std::size_t slots = old ? kD88OldTrackSlots : kD88TrackSlots;
  if (header_span.size() < header_bytes) return {nullptr, 0, "too short for a .d88 header"};

  const std::uint32_t size = u32_at(header, kD88DiskSizeAt);
  if (size < header_bytes)
    return {nullptr, 0, "the disk size (+1C) " + std::to_string(size) + " is smaller than its header"};
  if (size > left)
    return {nullptr, 0,
            "the disk size (+1C) " + std::to_string(size) + " is larger than the file's " +
                std::to_string(left) + " bytes from there"};

  std::vector<std::pair<std::uint64_t, std::size_t>> formatted;  // offset, slot
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const std::uint32_t offset = u32_at(header, kD88TrackTableAt + slot * 4);
    if (offset == 0) continue;
    const auto label = [&] {
      return "the offset (+" + hex(kD88TrackTableAt + slot * 4) + ") of " + track_label(slot) + ", " +
             std::to_string(offset) + ",";
    };
    if (offset < header_bytes) return {nullptr, 0, label() + " points into the header"};
    if (offset >= size) return {nullptr, 0, label() + " lies past the disk's end at " + std::to_string(size)};
    formatted.emplace_back(offset, slot);
  }
  // In file order, so that the reads that index the disk go forward.
  std::sort(formatted.begin(), formatted.end());
  IndexReader reader(file, base, size);
  std::vector<Record> records;
  std::vector<std::vector<std::size_t>> tracks(slots);
  std::vector<TrackLayout> layouts;
  std::size_t last_slot = 0;
  for (const auto& [offset, slot] : formatted) {
    const std::size_t first = records.size();
    if (auto why = read_track(reader, base, size, slot, offset, records); !why.empty())
      return {nullptr, 0, why};
    for (std::size_t i = first; i < records.size(); ++i) tracks[slot].push_back(i);
    last_slot = std::max(last_slot, slot);
  }
  // The layouts in track order, so that a tie goes to the lower track.
  for (std::size_t slot = 0; slot < slots; ++slot)
    if (!tracks[slot].empty()) {
      const Record& first = records[tracks[slot].front()];
      layouts.push_back({first.sectors_in_track(), first.data_bytes()});
    }

  PhysicalGeometry geometry;
  if (!layouts.empty()) {
    const TrackLayout nominal = nominal_layout(layouts);
    geometry = {static_cast<std::uint32_t>(last_slot / kD88Heads + 1), kD88Heads, nominal.sectors,
                nominal.sector_bytes};
  }
  auto linear = map_sectors(records, tracks, geometry);
  const bool write_protected = header[kD88WriteProtectAt] != 0;
  return {std::make_unique<D88Disk>(file, write_protected, geometry, std::move(records), std::move(linear)),
          size,
          {}};
}

}  // namespace

D88StatusRule d88_status_rule(std::uint8_t status) {
  switch (status) {
    case kStatusGood:
    case kStatusDeletedData:
      return {std::nullopt, std::nullopt};
    case kStatusDataCrc:
      return {DiskError::data, std::nullopt};
    case kStatusNoDataMark:
      return {DiskError::sector_not_found, std::nullopt};
    case kStatusIdCrc:
      return {DiskError::data, DiskError::data};
    case kStatusNoData:
    case kStatusNoIdMark:
      return {DiskError::sector_not_found, DiskError::sector_not_found};
    case kStatusBadCylinder:
      return {DiskError::seek, DiskError::seek};
    default:
      return {DiskError::read_fault, DiskError::write_fault};
  }
}

DiskOpening open_d88_disks(HostFile& file) {
  const std::uint64_t file_bytes = file.size_bytes();
  DiskOpening opening;
  std::uint64_t base = 0;
  do {
    if (opening.disks.size() == kD88MaxDisks)
      return {{}, "more than " + std::to_string(kD88MaxDisks) + " disks in one file"};
    auto parse = parse_disk(file, base, file_bytes);
    if (!parse.disk) {
      // The first disk's reason alone is enough; a later one says which disk it is.
      const std::string where = opening.disks.empty() ? ""
                                                      : "disk " + std::to_string(opening.disks.size() + 1) +
                                                            " (at byte " + std::to_string(base) + "): ";
      return {{}, where + parse.refusal};
    }
    opening.disks.push_back(std::move(parse.disk));
    base += parse.size;
  } while (base < file_bytes);
  return opening;
}

}  // namespace platform
