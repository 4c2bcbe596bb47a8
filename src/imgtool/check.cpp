#include "imgtool/check.hpp"

#include <string>

#include "platform/disk_image.hpp"
#include "platform/fat_check.hpp"

namespace imgtool {
namespace {

std::string counted(std::uint32_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + ' ' + std::string(count == 1 ? one : many);
}

}  // namespace

void check_volume(const ImagePath& volume, std::ostream& out, Outcome& outcome) {
  std::string shown = volume.image;
  if (volume.partition != kFirstPartition) shown += ':' + std::to_string(volume.partition);
  try {
    platform::DiskImage image(volume.image, {}, volume.partition);
    const platform::FatCheckReport report = platform::check_fat_volume(image);
    for (const std::string& problem : report.problems) out << display_name(problem) << '\n';
    out << shown << ": " << counted(report.files, "file", "files") << ", "
        << counted(report.directories, "directory", "directories") << ", "
        << counted(report.clusters, "cluster", "clusters") << " (" << report.free_clusters << " free, "
        << report.bad_clusters << " bad): "
        << (report.clean()
                ? std::string("clean")
                : counted(static_cast<std::uint32_t>(report.problems.size()), "problem", "problems"))
        << '\n';
    if (!report.clean()) outcome.failed(shown, "problems found");
  } catch (const platform::DiskImageError& error) {
    outcome.host_error(error.what());
  }
}

}  // namespace imgtool
