// The volumes that one torva-img command opens: each image file once, each volume of it once,
// however many operands name them (a copy from an image to itself goes through one drive), and
// commit() makes what the command wrote reach the images (the command calls it at its end,
// whatever the outcome).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imgtool/image_path.hpp"
#include "platform/disk_image.hpp"
#include "platform/drive.hpp"
#include "platform/fat_drive.hpp"
#include "platform/image_file.hpp"

namespace imgtool {

class Volume {
 public:
  explicit Volume(std::unique_ptr<platform::DiskImage> image);

  platform::Drive& drive() { return *drive_; }
  platform::DiskImage& image() { return *image_; }
  // The volume label (Shift-JIS, blanks at its end dropped); nullopt when it has none, or has
  // the boot sector's "NO NAME" that formatting writes for a volume without a label.
  std::optional<std::string> label();
  // False when the image file or its medium is write-protected.
  bool writable() const { return image_->writable(); }
  // Notes that the command is about to write to the volume, for commit.
  void note_written() { written_ = true; }
  bool written() const { return written_; }
  // A commit point: the writes so far reach the image file, durably.
  void commit();

 private:
  std::unique_ptr<platform::DiskImage> image_;
  std::unique_ptr<platform::FatDrive> drive_;  // over *image_
  bool written_ = false;
};

class Volumes {
 public:
  Volumes() = default;
  Volumes(const Volumes&) = delete;
  Volumes& operator=(const Volumes&) = delete;

  // The volume place names, opened at the first use. Throws platform::DiskImageError for an
  // image that its reader refuses, a partition it does not hold, or a volume without a valid
  // FAT boot sector.
  Volume& open(const ImagePath& place);
  // Commits every volume written. Throws platform::DiskImageError when the host refuses.
  void commit();

 private:
  struct Opened {
    std::shared_ptr<platform::ImageFile> file;
    std::uint32_t partition = kFirstPartition;
    std::unique_ptr<Volume> volume;
  };
  platform::ImageFiles files_;
  std::vector<Opened> opened_;
};

}  // namespace imgtool
