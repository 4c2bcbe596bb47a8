#include "imgtool/volumes.hpp"

namespace imgtool {
namespace {

constexpr std::string_view kNoLabel = "NO NAME";

}  // namespace

Volume::Volume(std::unique_ptr<platform::DiskImage> image)
    : image_(std::move(image)), drive_(std::make_unique<platform::FatDrive>(*image_)) {}

std::optional<std::string> Volume::label() {
  auto label = drive_->volume_label();
  if (!label) return std::nullopt;
  label->erase(label->find_last_not_of(' ') + 1);
  if (*label == kNoLabel) return std::nullopt;
  return label;
}

void Volume::commit() { image_->commit(); }

Volume& Volumes::open(const ImagePath& place) {
  auto file = files_.open(place.image);
  for (const Opened& opened : opened_)
    if (opened.file == file && opened.partition == place.partition) return *opened.volume;
  auto image = std::make_unique<platform::DiskImage>(file, 0, std::vector<std::uint32_t>{}, place.partition);
  if (!image->geometry())
    throw platform::DiskImageError(
        place.image, "no FAT volume" + (place.partition == kFirstPartition
                                            ? std::string()
                                            : " on partition " + std::to_string(place.partition)));
  opened_.push_back({file, place.partition, std::make_unique<Volume>(std::move(image))});
  return *opened_.back().volume;
}

void Volumes::commit() {
  for (const Opened& opened : opened_)
    if (opened.volume->written()) opened.volume->commit();
}

}  // namespace imgtool
