#include "platform/tree_changes.hpp"

#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/sjis.hpp"
#include "platform/text_diff.hpp"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDosAttribXattr = "user.DOSATTRIB";
constexpr std::size_t kXattrBytes = 64;
constexpr char kEndOfText = 0x1A;  // Ctrl-Z: DOS text ends here
// Files whose changes are shown as text even when the run made them anew.
constexpr std::string_view kStartupTexts[] = {"CONFIG.SYS", "AUTOEXEC.BAT", "TORVA.IV"};
// What a drive file is read in.
constexpr std::size_t kReadChunkBytes = 64 * 1024;

class HostTree final : public FileTree {
 public:
  explicit HostTree(fs::path root) : root_(std::move(root)) {}

  std::map<std::string, TreeEntry> scan() override {
    std::map<std::string, TreeEntry> entries;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      TreeEntry e;
      const auto status = it->symlink_status();
      if (fs::is_symlink(status)) {
        e.kind = TreeEntry::Kind::link;
      } else if (fs::is_directory(status)) {
        e.kind = TreeEntry::Kind::directory;
        e.attributes = attributes_of(it->path(), status);
      } else {
        e.stamp = it->last_write_time().time_since_epoch().count();
        e.size_bytes = it->file_size();
        e.attributes = attributes_of(it->path(), status);
      }
      entries[fs::relative(it->path(), root_).generic_string()] = e;
    }
    return entries;
  }

  std::string read(const std::string& path) override {
    std::ifstream in(root_ / path, std::ios::binary);
    if (!in) throw std::runtime_error("preview: cannot read " + (root_ / path).string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string link_target(const std::string& path) override {
    return fs::read_symlink(root_ / path).string();
  }

 private:
  static std::uint8_t attributes_of(const fs::path& file, const fs::file_status& status) {
    std::array<char, kXattrBytes> value{};
    std::uint8_t bits = 0;
    if (::lgetxattr(file.c_str(), kDosAttribXattr, value.data(), value.size() - 1) > 0)
      bits = static_cast<std::uint8_t>(std::strtoul(value.data(), nullptr, 16));
    bits &= static_cast<std::uint8_t>(dos_attribute::changeable & ~dos_attribute::read_only);
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) bits |= dos_attribute::read_only;
    return bits;
  }

  fs::path root_;
};

class DriveTree final : public FileTree {
 public:
  explicit DriveTree(Drive& drive) : drive_(drive) {}

  std::map<std::string, TreeEntry> scan() override {
    std::map<std::string, TreeEntry> entries;
    paths_.clear();
    walk({}, "", entries);
    return entries;
  }

  std::string read(const std::string& path) override {
    auto opened = drive_.open(dos_path(path), OpenAccess::read);
    if (!opened.ok()) throw failure("cannot open", path, opened.error);
    std::string bytes;
    std::vector<std::uint8_t> chunk(kReadChunkBytes);
    for (;;) {
      const auto got = opened.value->read_at(static_cast<std::uint32_t>(bytes.size()), chunk);
      if (!got.ok()) throw failure("cannot read", path, got.error);
      bytes.append(chunk.begin(), chunk.begin() + got.value);
      if (got.value < chunk.size()) return bytes;
    }
  }

  std::string link_target(const std::string&) override { return {}; }

 private:
  // A drive lists a directory with its subdirectories' entries but never "." and "..", so the
  // walk ends; a damaged volume whose directory holds itself fails with its error instead.
  void walk(const DosPath& directory, const std::string& shown, std::map<std::string, TreeEntry>& entries) {
    auto listed = drive_.list(directory);
    if (!listed.ok()) throw failure("cannot list", shown, listed.error);
    for (const auto& entry : listed.value) {
      if (entry.attributes & dos_attribute::volume_label) continue;
      DosPath path = directory;
      path.push_back(entry.name);
      const std::string name =
          (shown.empty() ? "" : shown + "/") + sjis::to_utf8(entry.name).value_or(entry.name);
      TreeEntry e;
      e.attributes = entry.attributes & dos_attribute::changeable;
      if (entry.attributes & dos_attribute::directory) {
        e.kind = TreeEntry::Kind::directory;
      } else {
        e.stamp = static_cast<std::int64_t>(entry.stamp.date) << 16 | entry.stamp.time;
        e.size_bytes = entry.size;
      }
      entries[name] = e;
      paths_[name] = path;
      if (e.kind == TreeEntry::Kind::directory) walk(path, name, entries);
    }
  }

  const DosPath& dos_path(const std::string& path) const {
    const auto found = paths_.find(path);
    if (found == paths_.end()) throw std::runtime_error("preview: " + path + " is not on the drive");
    return found->second;
  }

  static std::runtime_error failure(const char* what, const std::string& path, DosError error) {
    return std::runtime_error("preview: " + std::string(what) + " \\" + path + " in the image (DOS error " +
                              std::to_string(static_cast<int>(error)) + ")");
  }

  Drive& drive_;
  std::map<std::string, DosPath> paths_;  // of the last scan
};

std::string dos_name(const std::string& prefix, const std::string& relative) {
  std::string name = prefix + "\\" + relative;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string attribute_letters(std::uint8_t bits) {
  std::string text;
  if (bits & dos_attribute::read_only) text += 'R';
  if (bits & dos_attribute::hidden) text += 'H';
  if (bits & dos_attribute::system) text += 'S';
  if (bits & dos_attribute::archive) text += 'A';
  return text.empty() ? "none" : text;
}

// The text as a person reads it: CR LF as line ends, the Ctrl-Z end mark dropped, in UTF-8;
// nullopt for bytes that are not text.
std::optional<std::string> readable_text(std::string bytes) {
  if (const auto end = bytes.find(kEndOfText); end != std::string::npos) {
    if (bytes.find_first_not_of(kEndOfText, end) != std::string::npos) return std::nullopt;
    bytes.resize(end);
  }
  std::string lines;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (b < 0x20 && b != '\t' && b != '\n') return std::nullopt;
    lines += bytes[i];
  }
  return sjis::to_utf8(lines);
}

bool is_startup_text(const std::string& relative) {
  const std::string name = fs::path(relative).filename().string();
  for (const auto startup : kStartupTexts)
    if (name.size() == startup.size() &&
        std::equal(name.begin(), name.end(), startup.begin(),
                   [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
      return true;
  return false;
}

// The diff of one file between the trees; a side without the file is empty text.
std::string file_diff(FileTree* before, FileTree* after, const std::string& name, const std::string& shown) {
  const auto old_text = before ? readable_text(before->read(name)) : std::optional<std::string>("");
  const auto new_text = after ? readable_text(after->read(name)) : std::optional<std::string>("");
  if (!old_text || !new_text) return {};
  return unified_diff(*old_text, *new_text, shown + (before ? " (before)" : " (none)"),
                      shown + (after ? " (after)" : " (none)"));
}

}  // namespace

std::unique_ptr<FileTree> host_tree(const fs::path& root) { return std::make_unique<HostTree>(root); }

std::optional<std::unique_ptr<FileTree>> drive_tree(Drive& drive) {
  if (!drive.list({}).ok()) return std::nullopt;
  return std::make_unique<DriveTree>(drive);
}

std::string describe_changes(FileTree& before, FileTree& after, const std::string& prefix) {
  using Kind = TreeEntry::Kind;
  const auto old_entries = before.scan();
  const auto new_entries = after.scan();
  std::vector<std::string> removed_files, created_files;
  std::string lines, diffs;
  auto line = [&](const char* what, const std::string& text) {
    lines += "  " + std::string(what) + text + "\n";
  };
  for (const auto& [name, old_entry] : old_entries) {
    const auto found = new_entries.find(name);
    const bool same_kind = found != new_entries.end() && found->second.kind == old_entry.kind;
    if (!same_kind) {
      if (old_entry.kind == Kind::directory)
        line("removed directory ", dos_name(prefix, name));
      else
        removed_files.push_back(name);
      continue;
    }
    const TreeEntry& new_entry = found->second;
    if (old_entry.kind == Kind::file &&
        (old_entry.size_bytes != new_entry.size_bytes || old_entry.stamp != new_entry.stamp ||
         before.read(name) != after.read(name))) {
      line("replaced          ", dos_name(prefix, name) + " (" + std::to_string(old_entry.size_bytes) +
                                     " -> " + std::to_string(new_entry.size_bytes) + " bytes)");
      diffs += file_diff(&before, &after, name, dos_name(prefix, name));
    }
    if (old_entry.kind == Kind::link && before.link_target(name) != after.link_target(name))
      line("replaced link     ", dos_name(prefix, name));
    if (old_entry.attributes != new_entry.attributes)
      line("attributes        ", dos_name(prefix, name) + " (" + attribute_letters(old_entry.attributes) +
                                     " -> " + attribute_letters(new_entry.attributes) + ")");
  }
  for (const auto& [name, new_entry] : new_entries) {
    const auto found = old_entries.find(name);
    if (found != old_entries.end() && found->second.kind == new_entry.kind) continue;
    if (new_entry.kind == Kind::directory)
      line("made directory    ", dos_name(prefix, name));
    else
      created_files.push_back(name);
  }
  // A file that went and one that came with the same bytes: a rename, as far as can be told.
  for (auto gone = removed_files.begin(); gone != removed_files.end();) {
    const TreeEntry& old_entry = old_entries.at(*gone);
    auto came = std::find_if(created_files.begin(), created_files.end(), [&](const std::string& name) {
      const TreeEntry& e = new_entries.at(name);
      return old_entry.kind == Kind::file && e.kind == Kind::file && e.size_bytes == old_entry.size_bytes &&
             before.read(*gone) == after.read(name);
    });
    if (came == created_files.end()) {
      ++gone;
      continue;
    }
    line("renamed           ", dos_name(prefix, *gone) + " to " + dos_name(prefix, *came));
    created_files.erase(came);
    gone = removed_files.erase(gone);
  }
  for (const auto& name : removed_files) {
    line("deleted           ", dos_name(prefix, name));
    if (is_startup_text(name)) diffs += file_diff(&before, nullptr, name, dos_name(prefix, name));
  }
  for (const auto& name : created_files) {
    line("created           ",
         dos_name(prefix, name) + " (" + std::to_string(new_entries.at(name).size_bytes) + " bytes)");
    if (is_startup_text(name)) diffs += file_diff(nullptr, &after, name, dos_name(prefix, name));
  }
  if (lines.empty()) return {};
  return lines + (diffs.empty() ? "" : "\n" + diffs);
}

}  // namespace platform
