#include "platform/image_file.hpp"

#include <algorithm>

namespace platform {

ImageFile::ImageFile(const std::filesystem::path& file) : path_(file) {
  const auto format = image_format_of(file);
  if (!format)
    throw DiskImageError(file, std::string("unknown image format (use ") + kImageExtensionsText + ")");
  format_ = *format;
  if (auto refusal = open()) throw DiskImageError(file, *refusal);
}

std::optional<std::string> ImageFile::open() {
  auto opening = HostFile::open(path_);
  if (!opening.file) return opening.refusal;
  auto read = open_disks(*opening.file, format_);
  if (read.disks.empty()) return read.refusal;
  // The new disks read through the new host file; the old ones go before it does.
  disks_ = std::move(read.disks);
  host_ = std::move(opening.file);
  host_writable_ = host_->writable();
  return std::nullopt;
}

void ImageFile::look_again() {
  if (host_ && host_->is_at(path_)) {
    if (host_->recover_journal()) {
      disks_.clear();  // a journal that cannot be dealt with leaves the file unusable until it can
      return;
    }
    disks_ = open_disks(*host_, format_).disks;  // none when the file no longer holds together
    return;
  }
  commit();
  if (open()) {
    // The old file is no longer the medium: nothing more may reach it.
    disks_.clear();
    host_.reset();
  }
}

void ImageFile::commit() {
  if (!host_) return;
  if (auto failure = host_->commit()) throw DiskImageError(path_, *failure);
}

std::shared_ptr<ImageFile> ImageFiles::open(const std::filesystem::path& file) {
  std::erase_if(open_, [](const std::weak_ptr<ImageFile>& kept) { return kept.expired(); });
  const auto format = image_format_of(file);
  for (const auto& kept : open_) {
    auto image = kept.lock();
    if (format == image->format() && image->is_at(file)) return image;
  }
  auto image = std::make_shared<ImageFile>(file);
  open_.push_back(image);
  return image;
}

}  // namespace platform
