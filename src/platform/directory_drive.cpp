#include "platform/directory_drive.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include "platform/dos_names.hpp"
#include "platform/dos_time.hpp"
#include "platform/host_attributes.hpp"
#include "platform/host_file.hpp"
#include "platform/host_names.hpp"

namespace platform {
namespace {

constexpr std::uint64_t kBytesPerKb = 1024;
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewDirectoryMode = 0777;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in a directory, "." and ".." left out.
std::vector<std::string> host_names(int dir_fd) {
  std::vector<std::string> names;
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (auto* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// The DOS name under which a host entry is visible.
std::optional<std::string> visible_name(std::string_view host_name) {
  auto sjis_name = dos_name_from_host(host_name);
  if (!sjis_name || !is_valid_dos_name(*sjis_name) || dos_device(*sjis_name)) return std::nullopt;
  return dos_upper(*sjis_name);
}

std::vector<std::string_view> split_host_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::optional<std::string> read_link(int link_fd) {
  std::string target(PATH_MAX, '\0');
  auto n = ::readlinkat(link_fd, "", target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

DiskFree dos_disk_free(std::uint64_t total_bytes, std::uint64_t free_bytes, std::uint64_t sizing_bytes) {
  DiskFree result;
  result.bytes_per_sector = DirectoryDrive::kBytesPerSector;
  std::uint64_t sectors_per_cluster = 1;
  while (sizing_bytes / (sectors_per_cluster * DirectoryDrive::kBytesPerSector) >
             DirectoryDrive::kMaxClusters &&
         sectors_per_cluster < DirectoryDrive::kMaxSectorsPerCluster)
    sectors_per_cluster *= 2;
  std::uint64_t cluster_bytes = sectors_per_cluster * DirectoryDrive::kBytesPerSector;
  std::uint64_t free_clusters =
      std::min<std::uint64_t>(free_bytes / cluster_bytes, DirectoryDrive::kMaxClusters);
  std::uint64_t total_clusters =
      std::min<std::uint64_t>(total_bytes / cluster_bytes, DirectoryDrive::kMaxClusters);
  result.sectors_per_cluster = static_cast<std::uint16_t>(sectors_per_cluster);
  result.free_clusters = static_cast<std::uint16_t>(free_clusters);
  result.total_clusters = static_cast<std::uint16_t>(std::max(total_clusters, free_clusters));
  return result;
}

}  // namespace

// The host name of a DOS name in a directory: the exact upper-case name first, then the first
// (in byte order) of the names that match without regard to case.
std::optional<std::string> DirectoryDrive::lookup(int dir_fd, const std::string& dos_name) const {
  if (dos_device(dos_name)) return std::nullopt;  // a device is never a host file
  if (auto exact = host_spelling(dos_name)) {
    struct ::stat st {};
    if (::fstatat(dir_fd, exact->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  }
  return lookup_other_case(dir_fd, dos_name);
}

// The first in byte order of the host names that match a DOS name without regard to case.
// known_st, when given, is the directory's stat taken a moment ago in the same call.
std::optional<std::string> DirectoryDrive::lookup_other_case(
    int dir_fd, const std::string& dos_name, const std::optional<struct ::stat>& known_st) const {
  struct ::stat dir_st {};
  if (known_st) {
    dir_st = *known_st;
  } else if (::fstat(dir_fd, &dir_st) != 0) {
    name_cache_.valid = false;
    return std::nullopt;
  }
  if (!cache_is_current(dir_st)) {
    name_cache_ = NameCache{dir_st.st_dev, dir_st.st_ino, dir_st.st_mtim, true, {}};
    auto names = host_names(dir_fd);
    name_cache_.host_by_dos_name.reserve(names.size());
    for (auto& name : names) {
      auto visible = visible_name(name);
      if (!visible) continue;
      auto [it, inserted] = name_cache_.host_by_dos_name.try_emplace(*visible, name);
      if (!inserted && name < it->second) it->second = name;
    }
  }
  auto it = name_cache_.host_by_dos_name.find(dos_name);
  if (it == name_cache_.host_by_dos_name.end()) return std::nullopt;
  return it->second;
}

bool DirectoryDrive::cache_is_current(const struct ::stat& dir_st) const {
  return name_cache_.valid && name_cache_.device == dir_st.st_dev && name_cache_.inode == dir_st.st_ino &&
         name_cache_.modified.tv_sec == dir_st.st_mtim.tv_sec &&
         name_cache_.modified.tv_nsec == dir_st.st_mtim.tv_nsec;
}

void DirectoryDrive::note_created(int dir_fd, bool cache_was_current, const std::string& dos_name,
                                  const std::string& host_name) const {
  struct ::stat dir_st {};
  if (!cache_was_current || ::fstat(dir_fd, &dir_st) != 0) {
    name_cache_.valid = false;
    return;
  }
  name_cache_.modified = dir_st.st_mtim;
  name_cache_.host_by_dos_name.try_emplace(dos_name, host_name);
}

DirectoryDrive::DirectoryDrive(const std::filesystem::path& root, std::optional<std::uint32_t> free_kb)
    : root_path_(std::filesystem::canonical(root)),
      root_(::open(root_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!root_)
    throw std::system_error(errno, std::generic_category(), "cannot open drive directory " + root.string());
  if (free_kb) budget_ = std::make_shared<SpaceBudget>(SpaceBudget{std::uint64_t{*free_kb} * kBytesPerKb});
}

std::vector<UniqueFd> DirectoryDrive::clone_stack(const std::vector<UniqueFd>& stack) const {
  std::vector<UniqueFd> copy;
  for (auto& fd : stack) copy.emplace_back(::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return copy;
}

std::optional<std::string> DirectoryDrive::relative_to_root(std::string_view absolute) const {
  std::string_view root = root_path_.native();
  if (root == "/") return std::string(absolute.substr(1));
  if (absolute == root) return std::string();
  if (absolute.size() > root.size() && absolute.substr(0, root.size()) == root &&
      absolute[root.size()] == '/')
    return std::string(absolute.substr(root.size() + 1));
  return std::nullopt;
}

// Walks the target of a symbolic link from the directory that holds it. With final_name, the
// last component is not entered but handed back (the entry the link names).
bool DirectoryDrive::follow_link(std::vector<UniqueFd>& stack, int link_fd, int& links,
                                 std::string* final_name) const {
  if (++links > kMaxSymlinks) return false;
  auto target = read_link(link_fd);
  if (!target) return false;
  std::string relative = *target;
  if (!target->empty() && target->front() == '/') {
    auto inside = relative_to_root(*target);
    if (!inside) return false;
    relative = *inside;
    stack.resize(1);
  }
  auto parts = split_host_path(relative);
  std::size_t entered = final_name && !parts.empty() ? parts.size() - 1 : parts.size();
  for (std::size_t i = 0; i < entered; ++i)
    if (!enter(stack, parts[i], links)) return false;
  if (final_name) *final_name = parts.empty() ? "." : std::string(parts.back());
  return true;
}

bool DirectoryDrive::enter(std::vector<UniqueFd>& stack, std::string_view host_name, int& links) const {
  if (host_name == "." || host_name.empty()) return true;
  if (host_name == "..") {
    if (stack.size() == 1) return false;  // a link that climbs out of the root
    stack.pop_back();
    return true;
  }
  std::string name(host_name);
  UniqueFd entry(::openat(stack.back().get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry) return false;
  struct ::stat st {};
  if (::fstat(entry.get(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return follow_link(stack, entry.get(), links, nullptr);
  if (!S_ISDIR(st.st_mode)) return false;
  UniqueFd dir(::openat(stack.back().get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return false;
  stack.push_back(std::move(dir));
  return true;
}

std::optional<std::string> DirectoryDrive::resolve_final(std::vector<UniqueFd>& stack, std::string name,
                                                         int& links) const {
  for (;;) {
    if (name == "..") {
      if (stack.size() == 1) return std::nullopt;
      stack.pop_back();
      return ".";
    }
    if (name == ".") return name;
    UniqueFd entry(::openat(stack.back().get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) {
      if (errno == ENOENT) return name;
      return std::nullopt;
    }
    struct ::stat st {};
    if (::fstat(entry.get(), &st) != 0) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) return name;
    if (!follow_link(stack, entry.get(), links, &name)) return std::nullopt;
  }
}

DosResult<DirectoryDrive::DirectoryStack> DirectoryDrive::walk_directory(
    std::span<const std::string> directory) const {
  if (auto kept = kept_directory(directory); kept.ok()) return kept;
  std::vector<UniqueFd> stack;
  stack.emplace_back(::openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!stack.back()) return DosError::path_not_found;
  auto kept = std::make_shared<KeptDirectory>();
  bool keepable = true;
  std::optional<struct ::stat> last_st;
  int links = 0;
  for (auto& component : directory) {
    auto host = lookup(stack.back().get(), component);
    const std::size_t depth = stack.size();
    if (!host || !enter(stack, *host, links)) return DosError::path_not_found;
    if (!keepable) continue;
    struct ::stat st {};
    keepable = links == 0 && stack.size() == depth + 1 && host == host_spelling(component) &&
               ::fstat(stack.back().get(), &st) == 0;
    kept->host_names.push_back(*host);
    kept->ids.emplace_back(st.st_dev, st.st_ino);
    last_st = st;
  }
  if (!keepable) return DirectoryStack{nullptr, std::move(stack), std::nullopt};
  kept->path.assign(directory.begin(), directory.end());
  kept->chain = std::move(stack);
  keep(kept);
  return DirectoryStack{std::move(kept), {}, last_st};
}

// The kept walk to a directory, when there is one and it is still in place (path not found
// otherwise: the caller walks afresh).
DosResult<DirectoryDrive::DirectoryStack> DirectoryDrive::kept_directory(
    std::span<const std::string> directory) const {
  const auto found = std::find_if(kept_.begin(), kept_.end(), [&](auto& kept) {
    return std::equal(kept->path.begin(), kept->path.end(), directory.begin(), directory.end());
  });
  if (found == kept_.end()) return DosError::path_not_found;
  auto kept = *found;
  kept_.erase(found);
  auto checked = still_in_place(*kept);
  if (!checked.in_place) return DosError::path_not_found;
  kept_.insert(kept_.begin(), kept);
  return DirectoryStack{std::move(kept), {}, checked.last_st};
}

DirectoryDrive::InPlace DirectoryDrive::still_in_place(const KeptDirectory& kept) const {
  InPlace checked;
  for (std::size_t i = 0; i < kept.host_names.size(); ++i) {
    struct ::stat st {};
    if (::fstatat(kept.chain[i].get(), kept.host_names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (!S_ISDIR(st.st_mode) || std::pair(st.st_dev, st.st_ino) != kept.ids[i]) return {};
    checked.last_st = st;
  }
  checked.in_place = true;
  return checked;
}

void DirectoryDrive::keep(std::shared_ptr<const KeptDirectory> kept) const {
  kept_.insert(kept_.begin(), std::move(kept));
  if (kept_.size() > kKeptDirectories) kept_.pop_back();
}

// A stack of the call's own, which following a link may change.
std::vector<UniqueFd>& DirectoryDrive::own_stack(DirectoryStack& stack) const {
  if (stack.kept) {
    stack.own = clone_stack(stack.kept->chain);
    stack.kept.reset();
  }
  stack.last_st.reset();  // a link may lead elsewhere
  return stack.own;
}

// The common case without a second lookup: the exact upper-case name is there and is no link,
// or neither it nor a name of another case is there. False leaves the entry to the full rules.
bool DirectoryDrive::locate_plainly(Located& located, const std::string& dos_name) const {
  auto exact = host_spelling(dos_name);
  if (!exact) return false;
  if (::fstatat(located.dir(), exact->c_str(), &located.st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(located.st.st_mode)) return false;
    located.presence = is_visible(located.st) ? Presence::exists : Presence::unreachable;
  } else if (errno != ENOENT || lookup_other_case(located.dir(), dos_name, located.stack.last_st)) {
    return false;
  } else {
    located.presence = Presence::missing;  // a new entry takes the upper-case DOS name
    located.names_current = name_cache_.valid;
  }
  located.host_name = std::move(*exact);
  return true;
}

DosResult<DirectoryDrive::DirectoryStack> DirectoryDrive::walk_to_parent(const DosPath& path) const {
  return walk_directory(std::span(path).first(path.empty() ? 0 : path.size() - 1));
}

DosResult<DirectoryDrive::Located> DirectoryDrive::locate(const DosPath& path) const {
  auto walked = walk_to_parent(path);
  if (!walked.ok()) return walked.error;
  return locate_in(std::move(walked.value), path);
}

DirectoryDrive::Located DirectoryDrive::locate_in(DirectoryStack parent, const DosPath& path) const {
  Located located;
  located.stack = std::move(parent);
  if (path.empty()) {
    located.host_name.assign(1, '.');  // not = ".": GCC 12 warns falsely (-Wrestrict) on that here
  } else if (dos_device(path.back())) {
    located.presence = Presence::unreachable;
    return located;
  } else if (locate_plainly(located, path.back())) {
    return located;
  } else if (auto host = lookup(located.dir(), path.back())) {
    located.host_name = *host;
  } else if (auto utf8 = host_spelling(path.back())) {
    located.host_name = *utf8;  // a new entry takes the upper-case DOS name
  } else {
    located.presence = Presence::unreachable;  // no host name can hold it
    return located;
  }
  if (located.host_name != ".") {
    int links = 0;
    auto final_name = resolve_final(own_stack(located.stack), located.host_name, links);
    if (!final_name) {
      located.presence = Presence::unreachable;
      return located;
    }
    located.host_name = *final_name;
  }
  if (::fstatat(located.dir(), located.host_name.c_str(), &located.st, AT_SYMLINK_NOFOLLOW) == 0) {
    located.presence = is_visible(located.st) ? Presence::exists : Presence::unreachable;
  } else {
    located.presence = errno == ENOENT ? Presence::missing : Presence::unreachable;
  }
  return located;
}

DosEntry DirectoryDrive::entry_for(int dir_fd, const std::string& host_name, const struct ::stat& st,
                                   std::string name) const {
  DosEntry entry;
  entry.name = std::move(name);
  entry.stamp = dos_timestamp(st.st_mtim);
  entry.attributes = attributes_of(dir_fd, host_name, st);
  if (!S_ISDIR(st.st_mode)) entry.size = static_cast<std::uint32_t>(st.st_size);  // a visible file fits
  return entry;
}

std::uint8_t DirectoryDrive::attributes_of(int dir_fd, const std::string& host_name,
                                           const struct ::stat& st) const {
  std::uint8_t attributes = read_xattr_bits(dir_fd, host_name);
  if (S_ISDIR(st.st_mode))
    attributes |= dos_attribute::directory;
  else if (is_read_only(st))
    attributes |= dos_attribute::read_only;
  return attributes;
}

DosResult<std::vector<DosEntry>> DirectoryDrive::list(const DosPath& directory) {
  auto walked = walk_directory(directory);
  if (!walked.ok()) return walked.error;
  const int dir_fd = walked.value.back();
  // One host entry per DOS name, chosen as lookup chooses it.
  std::map<std::string, std::string> chosen;
  for (auto& host : host_names(dir_fd)) {
    auto visible = visible_name(host);
    if (!visible) continue;
    auto exact = host_spelling(*visible);
    auto [it, inserted] = chosen.try_emplace(*visible, host);
    if (inserted) continue;
    bool host_exact = exact && host == *exact;
    bool kept_exact = exact && it->second == *exact;
    if (host_exact || (!kept_exact && host < it->second)) it->second = host;
  }
  std::vector<DosEntry> entries;
  for (auto& [dos_name, host] : chosen) {
    struct ::stat st {};
    if (::fstatat(dir_fd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISLNK(st.st_mode)) {
      if (is_visible(st)) entries.push_back(entry_for(dir_fd, host, st, dos_name));
      continue;
    }
    auto stack = clone_stack(walked.value.fds());
    int links = 0;
    auto final_name = resolve_final(stack, host, links);
    if (!final_name) continue;
    if (::fstatat(stack.back().get(), final_name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (is_visible(st)) entries.push_back(entry_for(stack.back().get(), *final_name, st, dos_name));
  }
  return entries;  // std::map kept them in DOS-name byte order
}

DosResult<DosEntry> DirectoryDrive::stat(const DosPath& path) {
  auto located = locate(path);
  if (!located.ok()) return located.error;
  const auto& found = located.value;
  if (found.presence != Presence::exists) return DosError::file_not_found;
  return entry_for(found.dir(), found.host_name, found.st, path.empty() ? std::string() : path.back());
}

DosResult<std::uint8_t> DirectoryDrive::attributes(const DosPath& path) {
  auto located = locate(path);
  if (!located.ok()) return located.error;
  const auto& found = located.value;
  if (found.presence != Presence::exists) return DosError::file_not_found;
  return attributes_of(found.dir(), found.host_name, found.st);
}

DosResult<std::unique_ptr<DriveFile>> DirectoryDrive::open(const DosPath& path, OpenAccess access) {
  auto found = locate(path);
  if (!found.ok()) return found.error;
  return open_located(found.value, access);
}

DosResult<std::unique_ptr<DriveFile>> DirectoryDrive::create(const DosPath& path, std::uint8_t attributes) {
  if ((attributes & ~dos_attribute::changeable) != 0 || path.empty()) return DosError::access_denied;
  auto found = locate(path);
  if (!found.ok()) return found.error;
  return create_located(found.value, path.back(), attributes);
}

DosResult<OpenedFile> DirectoryDrive::open_or_create(const DosPath& path, std::uint8_t attributes) {
  auto walked = walk_to_parent(path);
  if (!walked.ok()) return walked.error;
  const bool valid_attributes = (attributes & ~dos_attribute::changeable) == 0;
  if (valid_attributes && !path.empty()) {
    if (auto made = create_unlisted(walked.value, path.back(), attributes)) {
      if (!made->ok()) return made->error;
      return OpenedFile{std::move(made->value), true};
    }
  }
  const Located found = locate_in(std::move(walked.value), path);
  if (found.presence == Presence::exists) {
    auto opened = open_located(found, OpenAccess::read_write);
    if (!opened.ok()) return opened.error;
    return OpenedFile{std::move(opened.value), false};
  }
  if (!valid_attributes || path.empty()) return DosError::access_denied;
  auto made = create_located(found, path.back(), attributes);
  if (!made.ok()) return made.error;
  return OpenedFile{std::move(made.value), true};
}

// A name that the directory's current name cache does not hold is missing unless it appeared
// since without the directory's time moving on (a coarse clock): the exclusive create finds
// that too, and leaves the name to the full rules, so the creation itself is the only lookup.
std::optional<DosResult<std::unique_ptr<DriveFile>>> DirectoryDrive::create_unlisted(
    const DirectoryStack& parent, const std::string& dos_name, std::uint8_t attributes) {
  if (!parent.last_st || !cache_is_current(*parent.last_st) || dos_device(dos_name) ||
      name_cache_.host_by_dos_name.contains(dos_name))
    return std::nullopt;
  auto host_name = host_spelling(dos_name);
  if (!host_name) return std::nullopt;
  UniqueFd fd(::openat(parent.back(), host_name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       kNewFileMode));
  if (!fd) return std::nullopt;
  note_created(parent.back(), true, dos_name, *host_name);
  return finish_new_file(std::move(fd), parent.back(), *host_name, false, attributes);
}

DosResult<std::unique_ptr<DriveFile>> DirectoryDrive::open_located(const Located& located,
                                                                   OpenAccess access) {
  if (located.presence != Presence::exists) return DosError::file_not_found;
  if (S_ISDIR(located.st.st_mode)) return DosError::access_denied;
  if (access != OpenAccess::read && is_read_only(located.st)) return DosError::access_denied;
  int flags = access == OpenAccess::read ? O_RDONLY : O_RDWR;
  UniqueFd fd(
      ::openat(located.dir(), located.host_name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return DosError::access_denied;
  return make_host_file(std::move(fd), budget_);
}

DosResult<std::unique_ptr<DriveFile>> DirectoryDrive::create_located(const Located& located,
                                                                     const std::string& dos_name,
                                                                     std::uint8_t attributes) {
  if (located.presence == Presence::unreachable) return DosError::access_denied;
  bool existed = located.presence == Presence::exists;
  UniqueFd fd;
  if (existed) {
    if (S_ISDIR(located.st.st_mode) || is_read_only(located.st)) return DosError::access_denied;
    fd = UniqueFd(::openat(located.dir(), located.host_name.c_str(),
                           O_RDWR | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd) give_back(static_cast<std::uint64_t>(located.st.st_size));
  } else {
    struct ::stat dir_st {};
    const bool cache_was_current =
        located.names_current || (::fstat(located.dir(), &dir_st) == 0 && cache_is_current(dir_st));
    fd = UniqueFd(::openat(located.dir(), located.host_name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
    if (fd) note_created(located.dir(), cache_was_current, dos_name, located.host_name);
  }
  if (!fd) return DosError::access_denied;
  return finish_new_file(std::move(fd), located.dir(), located.host_name, existed, attributes);
}

// Gives a file just created (or cut to nothing) the attributes; a file that did not exist
// before is removed again when they cannot be given.
DosResult<std::unique_ptr<DriveFile>> DirectoryDrive::finish_new_file(UniqueFd fd, int dir_fd,
                                                                      const std::string& host_name,
                                                                      bool existed, std::uint8_t attributes) {
  struct ::stat st {};
  DosError error = ::fstat(fd.get(), &st) == 0 ? DosError::none : DosError::access_denied;
  if (error == DosError::none && (existed || (attributes & kXattrBits) != 0))
    error = write_xattr_bits(fd.get(), attributes);
  if (error == DosError::none && ((attributes & dos_attribute::read_only) != 0 || is_read_only(st)))
    error = set_read_only(fd.get(), st, (attributes & dos_attribute::read_only) != 0);
  if (error != DosError::none) {
    if (!existed) ::unlinkat(dir_fd, host_name.c_str(), 0);
    return error;
  }
  return make_host_file(std::move(fd), budget_);
}

void DirectoryDrive::give_back(std::uint64_t bytes) {
  if (budget_) budget_->free_bytes += bytes;
}

DosError DirectoryDrive::remove(const DosPath& path) {
  auto found = locate(path);
  if (!found.ok()) return found.error;
  auto& located = found.value;
  if (located.presence != Presence::exists) return DosError::file_not_found;
  if (S_ISDIR(located.st.st_mode) || is_read_only(located.st)) return DosError::access_denied;
  if (::unlinkat(located.dir(), located.host_name.c_str(), 0) != 0) return DosError::access_denied;
  give_back(static_cast<std::uint64_t>(located.st.st_size));
  return DosError::none;
}

DosError DirectoryDrive::make_directory(const DosPath& path) {
  if (path.empty()) return DosError::access_denied;
  auto found = locate(path);
  if (!found.ok()) return found.error;
  auto& located = found.value;
  if (located.presence != Presence::missing) return DosError::access_denied;
  if (::mkdirat(located.dir(), located.host_name.c_str(), kNewDirectoryMode) != 0)
    return DosError::access_denied;
  return DosError::none;
}

DosError DirectoryDrive::remove_directory(const DosPath& path) {
  if (path.empty()) return DosError::access_denied;
  auto found = locate(path);
  if (!found.ok()) return found.error;
  auto& located = found.value;
  if (located.presence != Presence::exists || !S_ISDIR(located.st.st_mode)) return DosError::path_not_found;
  // A directory reached through a link: removing the link's target by its own name is not what
  // DOS asked for, and removing "." is refused by the host.
  if (::unlinkat(located.dir(), located.host_name.c_str(), AT_REMOVEDIR) != 0) return DosError::access_denied;
  return DosError::none;
}

DosError DirectoryDrive::rename(const DosPath& from, const DosPath& to) {
  if (from.empty() || to.empty()) return DosError::access_denied;
  auto source = locate(from);
  if (!source.ok()) return source.error;
  if (source.value.presence != Presence::exists) return DosError::file_not_found;
  auto target = locate(to);
  if (!target.ok()) return target.error;
  if (target.value.presence != Presence::missing) return DosError::access_denied;
  // DOS renames a directory only within its parent.
  bool same_parent = std::equal(from.begin(), from.end() - 1, to.begin(), to.end() - 1);
  if (S_ISDIR(source.value.st.st_mode) && !same_parent) return DosError::access_denied;
  int result = ::renameat2(source.value.dir(), source.value.host_name.c_str(), target.value.dir(),
                           target.value.host_name.c_str(), RENAME_NOREPLACE);
  if (result != 0 && errno == EINVAL)  // a file system without no-replace renames; checked above
    result = ::renameat(source.value.dir(), source.value.host_name.c_str(), target.value.dir(),
                        target.value.host_name.c_str());
  return result == 0 ? DosError::none : DosError::access_denied;
}

DosError DirectoryDrive::replace(const DosPath& from, const DosPath& to) {
  if (from.empty() || to.empty()) return DosError::access_denied;
  auto source = locate(from);
  if (!source.ok()) return source.error;
  if (source.value.presence != Presence::exists) return DosError::file_not_found;
  if (S_ISDIR(source.value.st.st_mode)) return DosError::access_denied;
  auto target = locate(to);
  if (!target.ok()) return target.error;
  const bool replacing = target.value.presence == Presence::exists;
  if (replacing && (S_ISDIR(target.value.st.st_mode) || is_read_only(target.value.st)))
    return DosError::access_denied;
  if (target.value.presence != Presence::missing && !replacing) return DosError::access_denied;
  // One host rename: the old file is there until the new one stands in its place.
  if (::renameat(source.value.dir(), source.value.host_name.c_str(), target.value.dir(),
                 target.value.host_name.c_str()) != 0)
    return DosError::access_denied;
  if (replacing) give_back(static_cast<std::uint64_t>(target.value.st.st_size));
  return DosError::none;
}

DosError DirectoryDrive::set_attributes(const DosPath& path, std::uint8_t attributes) {
  if ((attributes & ~dos_attribute::changeable) != 0) return DosError::access_denied;
  auto found = locate(path);
  if (!found.ok()) return found.error;
  auto& located = found.value;
  if (located.presence != Presence::exists) return DosError::file_not_found;
  UniqueFd fd(::openat(located.dir(), located.host_name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return DosError::file_not_found;
  struct ::stat st {};
  if (::fstat(fd.get(), &st) != 0 || !is_visible(st)) return DosError::file_not_found;
  if (auto error = write_xattr_bits(fd.get(), attributes); error != DosError::none) return error;
  bool read_only = (attributes & dos_attribute::read_only) != 0;
  if (S_ISDIR(st.st_mode) || read_only == is_read_only(st)) return DosError::none;
  return set_read_only(fd.get(), st, read_only);
}

DosResult<DiskFree> DirectoryDrive::disk_free() {
  struct ::statvfs host {};
  if (::fstatvfs(root_.get(), &host) != 0) return DosError::access_denied;
  std::uint64_t total = std::uint64_t{host.f_blocks} * host.f_frsize;
  if (budget_) return dos_disk_free(total, budget_->free_bytes, budget_->free_bytes);
  return dos_disk_free(total, std::uint64_t{host.f_bavail} * host.f_frsize, total);
}

std::optional<DosPath> DirectoryDrive::dos_path_of(const std::filesystem::path& host) const {
  std::error_code error;
  auto canonical = std::filesystem::canonical(host, error);
  if (error) return std::nullopt;
  auto relative = relative_to_root(canonical.native());
  if (!relative) return std::nullopt;
  DosPath path;
  for (auto part : split_host_path(*relative)) {
    auto visible = visible_name(part);
    if (!visible) return std::nullopt;
    path.push_back(*visible);
  }
  auto located = locate(path);
  if (!located.ok() || located.value.presence != Presence::exists) return std::nullopt;
  struct ::stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return std::nullopt;
  if (st.st_dev != located.value.st.st_dev || st.st_ino != located.value.st.st_ino) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> DirectoryDrive::host_path_of(const DosPath& path) const {
  std::filesystem::path host = root_path_;
  UniqueFd dir(::openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!dir) return std::nullopt;
    const auto name = lookup(dir.get(), path[i]);
    if (!name) return std::nullopt;
    host /= *name;
    // A link leads to a host path that is not this DOS path; dos_path_of below would refuse it.
    if (i + 1 < path.size())
      dir = UniqueFd(::openat(dir.get(), name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  // The drive's own mapping back decides: a host path that leaves the root (a link pointing
  // out of it) or reaches another entry is not this DOS file.
  const auto back = dos_path_of(host);
  if (!back || *back != path) return std::nullopt;
  return host;
}

}  // namespace platform
