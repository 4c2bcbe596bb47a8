// A drive backed by one host directory, which is a jail: every DOS path resolves inside the
// root. ".." never leaves the root; a symbolic link is followed only when its target stays
// inside the same root, and otherwise behaves as a missing file (nothing is created through
// it). New entries take the host spelling (host_names.hpp) of their upper-case DOS name. A host
// entry is visible when its name, read in that spelling, is a valid 8.3 name that is not a
// device name, and it is a directory or a regular file below 4 GiB. Other entries (names that
// are not UTF-8, sockets, fifos, files of 4 GiB or more) are never opened, changed or removed:
// they are not listed, a path to one is file not found, and creating, renaming or making a
// directory over one is access denied. DOS sizes are 32-bit, so a larger file shown at all
// would be shown, and copied, cut. An open file stores nothing past the largest DOS size, as a
// full disk stores nothing past its end. The directories walked to lately stay open for the
// calls that follow; each call first finds them still in place, so that one moved, removed or
// replaced by a link meanwhile is walked to afresh and never used where it now lies.
//
// Attributes are kept on the host entries as host_attributes.hpp says; read-only is enforced
// here because the programs may run as root. Times are the host mtime in local time at DOS's
// 2-second resolution (dos_time.hpp). Open files are host_file.hpp's.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The times of the drive's files convert as dos_time.hpp says.
#include "platform/dos_time.hpp"
#include "platform/drive.hpp"
#include "platform/host_file.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

class DirectoryDrive final : public Drive {
 public:
  // A symbolic link chain longer than this is treated as leaving the jail.
  static constexpr int kMaxSymlinks = 40;
  static constexpr std::uint16_t kBytesPerSector = 1024;
  static constexpr std::uint16_t kMaxSectorsPerCluster = 32;
  static constexpr std::uint32_t kMaxClusters = 0xFFFF;

  // root must be an existing host directory; throws std::system_error otherwise. With free_kb
  // the drive reports that much free space and stores no more than fits in it.
  DirectoryDrive(const std::filesystem::path& root, std::optional<std::uint32_t> free_kb);

  DosResult<std::vector<DosEntry>> list(const DosPath& directory) override;
  bool lists_in_name_order() const override { return true; }
  DosResult<DosEntry> stat(const DosPath& path) override;
  DosResult<std::uint8_t> attributes(const DosPath& path) override;
  DosResult<std::unique_ptr<DriveFile>> open(const DosPath& path, OpenAccess access) override;
  DosResult<std::unique_ptr<DriveFile>> create(const DosPath& path, std::uint8_t attributes) override;
  DosResult<OpenedFile> open_or_create(const DosPath& path, std::uint8_t attributes) override;
  DosError remove(const DosPath& path) override;
  DosError make_directory(const DosPath& path) override;
  DosError remove_directory(const DosPath& path) override;
  DosError rename(const DosPath& from, const DosPath& to) override;
  DosError replace(const DosPath& from, const DosPath& to) override;
  DosError set_attributes(const DosPath& path, std::uint8_t attributes) override;
  DosResult<DiskFree> disk_free() override;

  std::optional<std::filesystem::path> host_root() const override { return root_path_; }
  std::optional<DosPath> dos_path_of(const std::filesystem::path& host) const override;
  // Made of the host names this drive finds for each DOS name; nullopt when the path passes
  // through a link or dos_path_of does not map it back.
  std::optional<std::filesystem::path> host_path_of(const DosPath& path) const override;

 private:
  // The DOS names of the directory looked in last, for names that are not there under their
  // exact upper-case form: reading a directory for every such lookup made copying n new files
  // into it cost n readings. Valid while the directory's identity and modification time are
  // those recorded; the drive's own creations are added as they are made.
  struct NameCache {
    dev_t device = 0;
    ino_t inode = 0;
    struct ::timespec modified {};
    bool valid = false;
    std::unordered_map<std::string, std::string> host_by_dos_name;
  };
  std::optional<std::string> lookup(int dir_fd, const std::string& dos_name) const;
  std::optional<std::string> lookup_other_case(
      int dir_fd, const std::string& dos_name,
      const std::optional<struct ::stat>& known_st = std::nullopt) const;
  bool cache_is_current(const struct ::stat& dir_st) const;
  void note_created(int dir_fd, bool cache_was_current, const std::string& dos_name,
                    const std::string& host_name) const;
  mutable NameCache name_cache_;

  // A directory walked to lately, kept open with the directories above it, so that the next
  // call in the same directory need not walk from the root again. Only a walk that entered
  // every directory under its exact upper-case DOS name and through no link is kept: for such a
  // walk, finding each directory still where its parent holds it under that name is all that a
  // fresh walk would decide (a directory has one parent). That is checked before every use.
  struct KeptDirectory {
    DosPath path;
    std::vector<UniqueFd> chain;               // the root, then the directories of path in order
    std::vector<std::string> host_names;       // chain[i + 1]'s name in chain[i]
    std::vector<std::pair<dev_t, ino_t>> ids;  // chain[i + 1]'s identity when it was opened
  };
  // The directories kept, most recently used first; each keeps its path's depth plus one
  // descriptor open.
  static constexpr std::size_t kKeptDirectories = 4;
  mutable std::vector<std::shared_ptr<const KeptDirectory>> kept_;

  // The open directories from the root to one directory: a kept walk, or the call's own.
  struct DirectoryStack {
    std::shared_ptr<const KeptDirectory> kept;
    std::vector<UniqueFd> own;
    std::optional<struct ::stat> last_st;  // the last directory's stat, when the walk took one
    const std::vector<UniqueFd>& fds() const { return kept ? kept->chain : own; }
    int back() const { return fds().back().get(); }
  };

  enum class Presence { exists, missing, unreachable };
  struct Located {
    DirectoryStack stack;   // from the root to the entry's parent
    std::string host_name;  // never a symbolic link when the entry exists
    Presence presence = Presence::missing;
    struct ::stat st {};
    // The name cache was made current for the entry's directory in looking for the entry.
    bool names_current = false;
    int dir() const { return stack.back(); }
  };

  DosResult<DirectoryStack> walk_directory(std::span<const std::string> directory) const;
  DosResult<DirectoryStack> kept_directory(std::span<const std::string> directory) const;
  struct InPlace {
    bool in_place = false;
    std::optional<struct ::stat> last_st;  // the last directory's stat as its parent shows it
  };
  InPlace still_in_place(const KeptDirectory& kept) const;
  void keep(std::shared_ptr<const KeptDirectory> kept) const;
  std::vector<UniqueFd>& own_stack(DirectoryStack& stack) const;
  DosResult<DirectoryStack> walk_to_parent(const DosPath& path) const;
  DosResult<Located> locate(const DosPath& path) const;
  Located locate_in(DirectoryStack parent, const DosPath& path) const;
  bool locate_plainly(Located& located, const std::string& dos_name) const;
  DosResult<std::unique_ptr<DriveFile>> open_located(const Located& located, OpenAccess access);
  DosResult<std::unique_ptr<DriveFile>> create_located(const Located& located, const std::string& dos_name,
                                                       std::uint8_t attributes);
  std::optional<DosResult<std::unique_ptr<DriveFile>>> create_unlisted(const DirectoryStack& parent,
                                                                       const std::string& dos_name,
                                                                       std::uint8_t attributes);
  DosResult<std::unique_ptr<DriveFile>> finish_new_file(UniqueFd fd, int dir_fd, const std::string& host_name,
                                                        bool existed, std::uint8_t attributes);
  bool enter(std::vector<UniqueFd>& stack, std::string_view host_name, int& links) const;
  bool follow_link(std::vector<UniqueFd>& stack, int link_fd, int& links, std::string* final_name) const;
  std::optional<std::string> resolve_final(std::vector<UniqueFd>& stack, std::string name, int& links) const;
  std::optional<std::string> relative_to_root(std::string_view absolute) const;
  DosEntry entry_for(int dir_fd, const std::string& host_name, const struct ::stat& st,
                     std::string name) const;
  std::uint8_t attributes_of(int dir_fd, const std::string& host_name, const struct ::stat& st) const;
  std::vector<UniqueFd> clone_stack(const std::vector<UniqueFd>& stack) const;
  void give_back(std::uint64_t bytes);

  std::filesystem::path root_path_;  // canonical
  UniqueFd root_;
  std::shared_ptr<SpaceBudget> budget_;  // null: the host's free space is the limit
};

}  // namespace platform
