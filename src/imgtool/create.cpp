#include "imgtool/create.hpp"

#include <optional>
#include <variant>

#include "imgtool/disk_type.hpp"
#include "imgtool/geometry_text.hpp"
#include "platform/fat_format.hpp"
#include "platform/image_writer.hpp"
#include "platform/partition_layout.hpp"

namespace imgtool {
namespace {

using platform::DiskBody;
using platform::FatParameters;
using platform::ImageFormat;
using platform::PhysicalGeometry;

constexpr std::string_view kProgram = "torva-img: ";

// What is made, and the line that says so.
struct NewDisk {
  DiskBody body;
  std::string description;
};

std::string volume_text(const FatParameters& volume) {
  const std::uint64_t cluster_bytes = std::uint64_t{volume.sectors_per_cluster} * volume.bytes_per_sector;
  return std::string(volume.kind == platform::FatKind::fat12 ? "FAT12" : "FAT16") + " with " +
         std::to_string(cluster_bytes) + "-byte clusters, " +
         std::to_string(volume.cluster_count() * cluster_bytes) + " bytes free";
}

NewDisk new_floppy(platform::FloppyType type, std::uint32_t serial) {
  DiskBody body = platform::format_floppy(type, serial);
  std::string description = std::string(floppy_type_title(type)) + " floppy, " +
                            geometry_text(body.geometry) + ", " +
                            volume_text(platform::floppy_parameters(type, serial));
  return {std::move(body), std::move(description)};
}

// nullopt when the size gives no FAT16 partition, which the accepted sizes rule out.
std::optional<NewDisk> new_hard_disk(HardDiskSize size, std::uint32_t serial) {
  const PhysicalGeometry geometry = platform::new_disk_geometry(size.bytes);
  const auto volume = platform::new_disk_volume(geometry, serial);
  auto body = platform::format_hard_disk(geometry, serial);
  if (!volume || !body) return std::nullopt;
  const platform::PartitionEntry partition = platform::new_disk_partition(geometry);
  std::string description = "hard disk, " + geometry_text(geometry) + " (" +
                            std::to_string(geometry.bytes()) + " bytes), partition 1 on cylinders " +
                            std::to_string(partition.start.cylinder) + "-" +
                            std::to_string(partition.end.cylinder) + ", " + volume_text(*volume);
  return NewDisk{std::move(*body), std::move(description)};
}

// The disk that TYPE asks for in the container, or a message and nullopt.
std::optional<NewDisk> new_disk(ImageFormat container, const DiskType& type, std::uint32_t serial,
                                std::ostream& err) {
  const std::string name(platform::container_name(container));
  if (const auto* floppy = std::get_if<platform::FloppyType>(&type)) {
    if (platform::holds_floppies(container)) return new_floppy(*floppy, serial);
    err << kProgram << "a " << name << " image holds a hard disk: TYPE is its size, such as 40M\n";
    return std::nullopt;
  }
  if (!platform::holds_floppies(container)) {
    auto disk = new_hard_disk(std::get<HardDiskSize>(type), serial);
    if (!disk) err << kProgram << "no FAT16 partition fits a disk of that size\n";
    return disk;
  }
  err << kProgram << "a " << name << " image holds a floppy: TYPE is 2hd, 1.44m, 2dd or 720k\n";
  return std::nullopt;
}

}  // namespace

ExitStatus create_image(const CreateRequest& request, std::ostream& out, std::ostream& err,
                        std::uint32_t serial) {
  const auto container = platform::image_format_of(request.file);
  if (!container) {
    err << kProgram << request.file
        << ": unknown image format (the extension names it: .hdm .img .ima .fdi .d88 .d98 .88d for a floppy, "
           ".hdi .nhd for a hard disk)\n";
    return ExitStatus::usage_or_host_error;
  }
  const DiskTypeParse type = parse_disk_type(request.type);
  if (!type.type) {
    err << kProgram << type.refusal << '\n';
    return ExitStatus::usage_or_host_error;
  }
  const auto disk = new_disk(*container, *type.type, serial, err);
  if (!disk) return ExitStatus::usage_or_host_error;

  try {
    const auto existing = request.replace ? platform::ExistingFile::replace : platform::ExistingFile::refuse;
    if (platform::write_image_file(request.file, *container, disk->body, existing) ==
        platform::WriteResult::file_exists) {
      err << kProgram << request.file << " exists (-f replaces it)\n";
      return ExitStatus::failed;
    }
  } catch (const std::runtime_error& error) {  // ImageFormatError, ImageWriteError
    err << kProgram << error.what() << '\n';
    return ExitStatus::usage_or_host_error;
  }
  out << request.file << ": " << platform::container_name(*container) << " image of a " << disk->description
      << '\n';
  return ExitStatus::done;
}

}  // namespace imgtool
