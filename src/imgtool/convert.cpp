#include "imgtool/convert.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "imgtool/geometry_text.hpp"
#include "imgtool/progress_bar.hpp"
#include "platform/image_file.hpp"
#include "platform/image_writer.hpp"

namespace imgtool {
namespace {

using platform::ImageDisk;
using platform::ImageFormat;
using platform::PhysicalGeometry;

constexpr std::string_view kProgram = "torva-img: ";

// Why a conversion stops, with the exit status it gives.
struct Stop {
  ExitStatus status;
  std::string message;
};

bool is_hard_disk_format(ImageFormat format) {
  return format == ImageFormat::hdi || format == ImageFormat::nhd;
}

// Whether the input disk and the output format make a pair that convert takes.
std::optional<Stop> check_pair(const ImageDisk& disk, ImageFormat input, ImageFormat output) {
  const std::string pair =
      std::string(platform::container_name(input)) + " to " + std::string(platform::container_name(output));
  if (disk.hard_disk() ? is_hard_disk_format(input) && is_hard_disk_format(output)
                       : platform::holds_floppies(output))
    return std::nullopt;
  return Stop{ExitStatus::usage_or_host_error,
              "cannot convert a " + std::string(disk.hard_disk() ? "hard disk" : "floppy") + " from " + pair +
                  ": convert takes a floppy between raw, .fdi and .d88, a hard disk between .hdi and .nhd"};
}

std::string error_text(platform::DiskError error) {
  switch (error) {
    case platform::DiskError::data:
      return "data error (CRC)";
    case platform::DiskError::sector_not_found:
      return "sector not found";
    default:
      return "disk error code " + std::to_string(static_cast<int>(error));
  }
}

// "physical sector 17 (cylinder 1, head 0, record 2)": a floppy's sectors as their IDs name them.
std::string sector_text(const ImageDisk& disk, std::uint64_t offset) {
  const PhysicalGeometry& g = disk.geometry();
  const std::uint64_t sector = offset / g.sector_bytes;
  std::string text = "physical sector " + std::to_string(sector);
  if (disk.hard_disk()) return text;
  const std::uint64_t track = sector / g.sectors_per_track;
  return text + " (cylinder " + std::to_string(track / g.heads) + ", head " +
         std::to_string(track % g.heads) + ", record " + std::to_string(sector % g.sectors_per_track + 1) +
         ")";
}

// The disk's linear body as the image writer reads it; a sector that fails stops the writing.
// The bar shows how far the reading has come.
platform::BodyReader reader_of(const ImageDisk& disk, const std::string& input, ProgressBar& bar) {
  return [&disk, &input, &bar](std::uint64_t offset, std::span<std::uint8_t> bytes) {
    if (const auto fault = disk.read(offset, bytes))
      throw Stop{ExitStatus::failed, input + ": cannot read " + sector_text(disk, fault->offset) + ": " +
                                         error_text(fault->error) + "; nothing was written"};
    bar.show(offset + bytes.size());
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
  };
}

bool name_taken(const std::filesystem::path& file) {
  std::error_code error;
  const auto found = std::filesystem::symlink_status(file, error).type();
  return found != std::filesystem::file_type::not_found && found != std::filesystem::file_type::none;
}

ExitStatus report(const Stop& stop, std::ostream& err) {
  err << kProgram << stop.message << '\n';
  return stop.status;
}

}  // namespace

ExitStatus convert_image(const ConvertRequest& request, std::ostream& out, std::ostream& err) {
  const auto output = platform::image_format_of(request.output);
  if (!output)
    return report({ExitStatus::usage_or_host_error,
                   request.output + ": unknown image format (use " + platform::kImageExtensionsText + ")"},
                  err);
  const auto existing = request.replace ? platform::ExistingFile::replace : platform::ExistingFile::refuse;
  const Stop exists{ExitStatus::failed, request.output + " exists (-f replaces it)"};
  // Found before the disk is read; a file appearing meanwhile is left alone at the writing.
  if (existing == platform::ExistingFile::refuse && name_taken(request.output)) return report(exists, err);
  std::string made;  // the line that says what was written
  try {
    // Erased before any message: at the end of the writing, or as a throw leaves this block.
    ProgressBar bar = ProgressBar::on_standard_error(
        "converting " + std::filesystem::path(request.input).filename().string());
    const platform::ImageFile file(request.input);
    if (file.disk_count() != 1)
      return report(
          {ExitStatus::usage_or_host_error, request.input + " holds " + std::to_string(file.disk_count()) +
                                                " disks: convert takes an image of one"},
          err);
    const ImageDisk& disk = *file.disk(0);
    if (auto refused = check_pair(disk, file.format(), *output)) return report(*refused, err);
    if (disk.geometry().sectors() == 0)
      return report({ExitStatus::usage_or_host_error, request.input + ": a raw image of " +
                                                          std::to_string(disk.size_bytes()) +
                                                          " bytes is none of the machine's floppies"},
                    err);
    bar.set_total(disk.geometry().bytes());
    const auto written = platform::write_image_file(request.output, *output, disk.geometry(),
                                                    reader_of(disk, request.input, bar), existing);
    bar.finish();
    if (written == platform::WriteResult::file_exists) return report(exists, err);
    made = request.output + ": " + std::string(platform::container_name(*output)) + " image of " +
           request.input + " (" + platform::image_format_name(file.format()) + "), " +
           geometry_text(disk.geometry());
  } catch (const Stop& stop) {  // a sector that cannot be read
    return report(stop, err);
  } catch (const std::runtime_error& error) {  // DiskImageError, ImageFormatError, ImageWriteError
    return report({ExitStatus::usage_or_host_error, error.what()}, err);
  }
  out << made << '\n';
  return ExitStatus::done;
}

}  // namespace imgtool
