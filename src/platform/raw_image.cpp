// Raw sector images (.hdm, .img, .ima): the file is the linear disk, byte for byte. The same
// linear body, after a header, is the disk of the .fdi, .hdi and .nhd formats.
#include <algorithm>

#include "platform/image_disk.hpp"

namespace platform {
namespace {

// The machine's floppy formats, which a raw image's size tells apart: it has no header.
struct RawFloppy {
  std::uint64_t file_bytes;
  PhysicalGeometry geometry;
};
constexpr RawFloppy kRawFloppies[] = {
    {1232 * 1024, {77, 2, 8, 1024}},  // 2HD 1232 KB
    {1440 * 1024, {80, 2, 18, 512}},  // 2HD 1.44 MB
    {640 * 1024, {80, 2, 8, 512}},    // 2DD 640 KB
    {720 * 1024, {80, 2, 9, 512}},    // 2DD 720 KB
};

class LinearDisk final : public ImageDisk {
 public:
  LinearDisk(HostFile& file, ImageFormat format, std::uint64_t body_offset, const PhysicalGeometry& geometry,
             std::optional<std::uint64_t> stated_bytes, bool hard_disk)
      : file_(file),
        format_(format),
        body_offset_(body_offset),
        geometry_(geometry),
        stated_(stated_bytes.has_value()),
        hard_disk_(hard_disk) {
    const std::uint64_t file_bytes = file.size_bytes();
    size_bytes_ = stated_bytes ? *stated_bytes : (file_bytes > body_offset ? file_bytes - body_offset : 0);
  }

  ImageFormat format() const override { return format_; }
  std::uint64_t size_bytes() const override { return size_bytes_; }
  bool size_stated() const override { return stated_; }
  PhysicalGeometry geometry() const override { return geometry_; }
  bool hard_disk() const override { return hard_disk_; }

  std::optional<DiskFault> read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    const std::size_t inside = bytes_inside(offset, out.size());
    const auto got = file_.read(body_offset_ + offset, out.first(inside));
    if (!got) return DiskFault{offset, DiskError::read_fault};
    // A file cut since it was looked at holds fewer sectors than the disk.
    if (*got < inside) return DiskFault{sector_start(offset, offset + *got), DiskError::sector_not_found};
    if (inside < out.size())
      return DiskFault{sector_start(offset, offset + inside), DiskError::sector_not_found};
    return std::nullopt;
  }

  std::optional<DiskFault> write(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    const std::size_t inside = bytes_inside(offset, in.size());
    if (inside > 0 && !file_.write(body_offset_ + offset, in.first(inside)))
      return DiskFault{offset, DiskError::write_fault};
    if (inside < in.size())
      return DiskFault{sector_start(offset, offset + inside), DiskError::sector_not_found};
    return std::nullopt;
  }

 private:
  // How many of count bytes from offset lie on the disk.
  std::size_t bytes_inside(std::uint64_t offset, std::size_t count) const {
    if (offset >= size_bytes_) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, size_bytes_ - offset));
  }
  // The start of the physical sector that holds byte `at`, but not before the request's start.
  std::uint64_t sector_start(std::uint64_t request, std::uint64_t at) const {
    if (geometry_.sector_bytes == 0) return at;
    return std::max(request, at - at % geometry_.sector_bytes);
  }

  HostFile& file_;
  ImageFormat format_;
  std::uint64_t body_offset_;
  PhysicalGeometry geometry_;
  bool stated_;
  bool hard_disk_;
  std::uint64_t size_bytes_ = 0;
};

}  // namespace

std::unique_ptr<ImageDisk> make_linear_disk(HostFile& file, ImageFormat format, std::uint64_t body_offset,
                                            const PhysicalGeometry& geometry,
                                            std::optional<std::uint64_t> stated_bytes, bool hard_disk) {
  return std::make_unique<LinearDisk>(file, format, body_offset, geometry, stated_bytes, hard_disk);
}

DiskOpening open_raw_disk(HostFile& file) {
  const std::uint64_t file_bytes = file.size_bytes();
  PhysicalGeometry geometry;
  for (const auto& floppy : kRawFloppies)
    if (floppy.file_bytes == file_bytes) geometry = floppy.geometry;
  DiskOpening opening;
  opening.disks.push_back(make_linear_disk(file, ImageFormat::raw, 0, geometry, std::nullopt, false));
  return opening;
}

}  // namespace platform
