// An opened image file: the host file and the disks its format's reader found in it, shared by
// every volume on them (disk_image.hpp), and the registry that opens each file once however
// many drives and media name it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image_disk.hpp"

namespace platform {

class ImageFile {
 public:
  // Opens file as an image of the format its extension names and checks every header and
  // table of it. Throws DiskImageError.
  explicit ImageFile(const std::filesystem::path& file);

  const std::filesystem::path& path() const { return path_; }
  ImageFormat format() const { return format_; }
  // False when the host file could only be opened for reading, the last time it was opened.
  bool host_writable() const { return host_writable_; }
  // True while the path names the file this holds.
  bool is_at(const std::filesystem::path& file) const { return host_ && host_->is_at(file); }

  std::size_t disk_count() const { return disks_.size(); }
  // The index-th disk as the last look found it; null when the file holds no such disk now.
  ImageDisk* disk(std::size_t index) const { return index < disks_.size() ? disks_[index].get() : nullptr; }

  // Reads the headers and tables again, as the file may have changed in place (a child program
  // on the same machine may have written it, and may have left its journal to replay). When
  // the path now names another file (the image was replaced), the writes so far are committed
  // and the new file is opened and checked as at the start; a file that cannot be opened or
  // checked leaves no disk, until a later look finds a usable one. A disk got before is not
  // valid after.
  void look_again();
  // A commit point: the writes kept aside reach the file (HostFile::commit). Throws
  // DiskImageError when the host fails.
  void commit();
  // The descriptor that holds the file's lock; -1 while the path names no usable file.
  int lock_descriptor() const { return host_ ? host_->lock_descriptor() : -1; }

 private:
  // Opens path_ and reads its disks; the reason when it cannot be used (nothing changes then).
  std::optional<std::string> open();

  std::filesystem::path path_;
  ImageFormat format_ = ImageFormat::raw;
  std::unique_ptr<HostFile> host_;  // null while the path names no usable file
  bool host_writable_ = false;
  std::vector<std::unique_ptr<ImageDisk>> disks_;  // they read and write through *host_
};

// Opens each image file once: a file that one drive or medium has open already (the same host
// file, whatever path names it, read as the same format) is shared with the next.
class ImageFiles {
 public:
  std::shared_ptr<ImageFile> open(const std::filesystem::path& file);

 private:
  std::vector<std::weak_ptr<ImageFile>> open_;
};

}  // namespace platform
