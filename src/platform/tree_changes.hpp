// What a run changed on a drive: two states of one tree of files (before and after) compared
// entry by entry, for the listing of torva --preview.
//
// A tree is either a host directory (a directory drive or its copy) or the FAT volume of an
// image read through its Drive (an image drive or its copy); the comparison is the same for
// both. Paths inside a tree are its names from the root joined by '/', in UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/drive.hpp"

namespace platform {

struct TreeEntry {
  enum class Kind : std::uint8_t { file, directory, link } kind = Kind::file;
  // Equal exactly when the file's date and time are (the host's modification time, or the
  // directory entry's date and time words); 0 for directories and links.
  std::int64_t stamp = 0;
  std::uint8_t attributes = 0;  // the bits of dos_attribute::changeable
  std::uint64_t size_bytes = 0;
};

class FileTree {
 public:
  virtual ~FileTree() = default;
  // Every entry below the root. Throws std::runtime_error when a directory cannot be read.
  virtual std::map<std::string, TreeEntry> scan() = 0;
  // The bytes of a file of the scan. Throws std::runtime_error when they cannot be read.
  virtual std::string read(const std::string& path) = 0;
  // Where a link of the scan points.
  virtual std::string link_target(const std::string& path) = 0;
};

// The tree of a host directory: read-only from the owner-write bit, the other attributes from
// the DOS attribute extended attribute, symbolic links as links (never followed).
std::unique_ptr<FileTree> host_tree(const std::filesystem::path& root);

// The tree of a drive's files, read through list, stat and open. The drive outlives the tree.
// Names are the drive's Shift-JIS names shown in UTF-8 (a name without a UTF-8 form keeps its
// bytes). nullopt when the drive's root cannot be read (a volume without a file system).
std::optional<std::unique_ptr<FileTree>> drive_tree(Drive& drive);

// What changed from before to after, each path shown under prefix (such as "C:") as
// "C:\DIR\FILE": one line per change (created, replaced, deleted, renamed: a deleted and a
// created file with the same bytes; attributes; directories made and removed), then a unified
// diff of each replaced text file and of a created or deleted CONFIG.SYS, AUTOEXEC.BAT or
// TORVA.IV (the other created files are copies, whose contents are no news). Empty when
// nothing changed.
std::string describe_changes(FileTree& before, FileTree& after, const std::string& prefix);

}  // namespace platform
