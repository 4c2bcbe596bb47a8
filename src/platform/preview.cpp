#include "platform/preview.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "platform/sjis.hpp"
#include "platform/text_diff.hpp"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr int kHostErrorStatus = 2;
constexpr int kSignalStatusBase = 128;
constexpr const char* kDosAttribXattr = "user.DOSATTRIB";
constexpr std::size_t kXattrBytes = 64;
constexpr std::uint8_t kReadOnlyBit = 0x01;
constexpr char kEndOfText = 0x1A;  // Ctrl-Z: DOS text ends here
// Files whose changes are shown as text even when the run made them anew.
constexpr std::string_view kStartupTexts[] = {"CONFIG.SYS", "AUTOEXEC.BAT", "TORVA.IV"};

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("preview: cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::string> dos_attrib(const fs::path& file) {
  char value[kXattrBytes] = {};
  const ssize_t n = ::lgetxattr(file.c_str(), kDosAttribXattr, value, sizeof value - 1);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

// Removes the temporary tree however the preview ends.
class TemporaryTree {
 public:
  TemporaryTree() {
    const char* base = std::getenv("TMPDIR");
    // /var/tmp rather than /tmp: it is a disk, which keeps the DOS attributes (user extended
    // attributes) that a memory file system may refuse.
    std::string pattern = std::string(base && *base ? base : "/var/tmp") + "/torva-preview-XXXXXX";
    if (!::mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "preview: " + pattern);
    path_ = pattern;
  }
  ~TemporaryTree() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec)
      std::fprintf(stderr, "torva: preview: cannot remove %s: %s\n", path_.c_str(), ec.message().c_str());
  }
  TemporaryTree(const TemporaryTree&) = delete;
  TemporaryTree& operator=(const TemporaryTree&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file's bytes, times, permissions and DOS attributes; a reflink where the file system
// offers one.
void copy_file_exactly(const fs::path& from, const fs::path& to) {
  bool cloned = false;
  {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::system_error(errno, std::generic_category(), "preview: " + from.string());
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
      const int error = errno;
      ::close(in);
      throw std::system_error(error, std::generic_category(), "preview: " + to.string());
    }
    cloned = ::ioctl(out, FICLONE, in) == 0;
    ::close(out);
    ::close(in);
  }
  if (!cloned) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::status(from).permissions());
  fs::last_write_time(to, fs::last_write_time(from));
  if (const auto attrib = dos_attrib(from)) {
    if (::lsetxattr(to.c_str(), kDosAttribXattr, attrib->data(), attrib->size(), 0) != 0)
      throw std::system_error(
          errno, std::generic_category(),
          "preview: cannot keep the DOS attributes of " + from.string() + " in " + to.string());
  }
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directory(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    if (entry.is_symlink()) {
      fs::copy_symlink(entry.path(), target);
    } else if (entry.is_directory()) {
      copy_tree(entry.path(), target);
    } else if (entry.is_regular_file()) {
      copy_file_exactly(entry.path(), target);
    }
  }
  fs::permissions(to, fs::status(from).permissions());
}

struct Entry {
  enum class Kind : std::uint8_t { file, directory, link } kind = Kind::file;
  fs::file_time_type mtime{};
  std::uint8_t attributes = 0;
  std::uintmax_t size = 0;
};

std::uint8_t attributes_of(const fs::path& file, const fs::file_status& status) {
  std::uint8_t bits = 0;
  if (const auto attrib = dos_attrib(file))
    bits = static_cast<std::uint8_t>(std::strtoul(attrib->c_str(), nullptr, 16));
  bits = static_cast<std::uint8_t>(bits & ~kReadOnlyBit);
  if ((status.permissions() & fs::perms::owner_write) == fs::perms::none) bits |= kReadOnlyBit;
  return bits;
}

std::map<std::string, Entry> scan(const fs::path& root) {
  std::map<std::string, Entry> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    Entry e;
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      e.kind = Entry::Kind::link;
    } else if (fs::is_directory(status)) {
      e.kind = Entry::Kind::directory;
      e.attributes = attributes_of(it->path(), status);
    } else {
      e.mtime = it->last_write_time();
      e.size = it->file_size();
      e.attributes = attributes_of(it->path(), status);
    }
    entries[fs::relative(it->path(), root).generic_string()] = e;
  }
  return entries;
}

std::string dos_name(const std::string& prefix, const std::string& relative) {
  std::string name = prefix + "\\" + relative;
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

std::string attribute_letters(std::uint8_t bits) {
  std::string text;
  if (bits & 0x01) text += 'R';
  if (bits & 0x02) text += 'H';
  if (bits & 0x04) text += 'S';
  if (bits & 0x20) text += 'A';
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

std::string file_diff(const std::optional<fs::path>& before, const std::optional<fs::path>& after,
                      const std::string& shown) {
  const auto old_text = before ? readable_text(read_bytes(*before)) : std::optional<std::string>("");
  const auto new_text = after ? readable_text(read_bytes(*after)) : std::optional<std::string>("");
  if (!old_text || !new_text) return {};
  return unified_diff(*old_text, *new_text, shown + (before ? " (before)" : " (none)"),
                      shown + (after ? " (after)" : " (none)"));
}

// The run's arguments, with each host path among them (a relative one with a '/', or an
// absolute one that exists: a run refuses both as options) turned into the DOS path of the same
// file, as the machine sees it before the drives are copied. Throws the host error's text when
// a host path is missing or lies outside every drive.
std::vector<std::string> run_arguments(const MachineProfile& profile, int argc, char** argv) {
  std::vector<std::string> arguments;
  std::optional<Machine> machine;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::error_code error;
    const bool host_path = argument.find('/') != std::string_view::npos &&
                           (argument.front() != '/' || fs::exists(fs::path(argument), error));
    if (!host_path) {
      arguments.emplace_back(argument);
      continue;
    }
    if (!machine) {
      MachineSettings settings;
      settings.use_terminal = false;
      settings.key_script = "";
      settings.host_cwd = fs::current_path(error);
      machine.emplace(profile, std::move(settings));
    }
    auto converted = dos_path_for_host_path(machine->files(), argument);
    if (converted.dos_path.empty()) throw std::runtime_error(converted.problem);
    // The run takes its command line in UTF-8, as a person types it.
    auto typed = sjis::to_utf8(converted.dos_path);
    if (!typed) throw std::runtime_error(std::string(argument) + ": its DOS path has no UTF-8 form");
    arguments.push_back(std::move(*typed));
  }
  return arguments;
}

int run_child(char* program, std::vector<std::string> arguments, const fs::path& map_file) {
  std::vector<char*> child_argv{program};
  for (auto& argument : arguments) child_argv.push_back(argument.data());
  child_argv.push_back(nullptr);
  // The child's own Ctrl-C (a raw terminal gives none, a cooked one may) must not end the
  // preview before it has listed and removed its copies.
  struct sigaction ignore {
  }, old_int{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "preview: fork");
  if (pid == 0) {
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    ::setenv(kPreviewVariable, map_file.c_str(), 1);
    ::execv("/proc/self/exe", child_argv.data());
    std::fprintf(stderr, "torva: preview: cannot run the installer: %s\n", std::strerror(errno));
    ::_exit(kHostErrorStatus);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "preview: waitpid");
  }
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  if (WIFSIGNALED(status)) return kSignalStatusBase + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string image_change(const fs::path& before, const fs::path& after, const std::string& shown) {
  const std::string a = read_bytes(before), b = read_bytes(after);
  if (a == b) return {};
  std::size_t differing = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) differing += a[i] != b[i];
  return "  written           " + shown + " (image " + before.string() + ", " + std::to_string(differing) +
         " bytes differ)\n";
}

}  // namespace

std::string describe_changes(const fs::path& before, const fs::path& after, const std::string& prefix) {
  const auto old_entries = scan(before);
  const auto new_entries = scan(after);
  std::vector<std::string> removed_files, created_files;
  std::string lines, diffs;
  auto line = [&](const char* what, const std::string& text) {
    lines += "  " + std::string(what) + text + "\n";
  };
  for (const auto& [name, old_entry] : old_entries) {
    const auto found = new_entries.find(name);
    const bool same_kind = found != new_entries.end() && found->second.kind == old_entry.kind;
    if (!same_kind) {
      if (old_entry.kind == Entry::Kind::directory)
        line("removed directory ", dos_name(prefix, name));
      else
        removed_files.push_back(name);
      continue;
    }
    const Entry& new_entry = found->second;
    if (old_entry.kind == Entry::Kind::file &&
        (old_entry.size != new_entry.size || old_entry.mtime != new_entry.mtime ||
         read_bytes(before / name) != read_bytes(after / name))) {
      line("replaced          ", dos_name(prefix, name) + " (" + std::to_string(old_entry.size) + " -> " +
                                     std::to_string(new_entry.size) + " bytes)");
      diffs += file_diff(before / name, after / name, dos_name(prefix, name));
    }
    if (old_entry.kind == Entry::Kind::link &&
        fs::read_symlink(before / name) != fs::read_symlink(after / name))
      line("replaced link     ", dos_name(prefix, name));
    if (old_entry.attributes != new_entry.attributes)
      line("attributes        ", dos_name(prefix, name) + " (" + attribute_letters(old_entry.attributes) +
                                     " -> " + attribute_letters(new_entry.attributes) + ")");
  }
  for (const auto& [name, new_entry] : new_entries) {
    const auto found = old_entries.find(name);
    if (found != old_entries.end() && found->second.kind == new_entry.kind) continue;
    if (new_entry.kind == Entry::Kind::directory)
      line("made directory    ", dos_name(prefix, name));
    else
      created_files.push_back(name);
  }
  // A file that went and one that came with the same bytes: a rename, as far as can be told.
  for (auto gone = removed_files.begin(); gone != removed_files.end();) {
    const Entry& old_entry = old_entries.at(*gone);
    auto came = std::find_if(created_files.begin(), created_files.end(), [&](const std::string& name) {
      const Entry& e = new_entries.at(name);
      return old_entry.kind == Entry::Kind::file && e.kind == Entry::Kind::file && e.size == old_entry.size &&
             read_bytes(before / *gone) == read_bytes(after / name);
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
    if (is_startup_text(name)) diffs += file_diff(before / name, std::nullopt, dos_name(prefix, name));
  }
  for (const auto& name : created_files) {
    line("created           ",
         dos_name(prefix, name) + " (" + std::to_string(new_entries.at(name).size) + " bytes)");
    if (is_startup_text(name)) diffs += file_diff(std::nullopt, after / name, dos_name(prefix, name));
  }
  if (lines.empty()) return {};
  return lines + (diffs.empty() ? "" : "\n" + diffs);
}

std::set<char> redirect_to_preview(MachineProfile& profile, fs::path& host_cwd, fs::path& program_host_file,
                                   const fs::path& map_file) {
  std::ifstream in(map_file, std::ios::binary);
  if (!in) throw std::runtime_error("preview: cannot read the drive map " + map_file.string());
  std::map<fs::path, fs::path> copies;
  std::string original, copy;
  while (std::getline(in, original, '\t') && std::getline(in, copy)) copies[original] = copy;
  auto moved = [&](fs::path& path) {
    const auto found = copies.find(path);
    if (found == copies.end()) return false;
    path = found->second;
    return true;
  };
  // A host path inside a copied directory moves into the copy.
  auto rebase = [&](fs::path& path) {
    for (const auto& [from, to] : copies) {
      const auto relative = path.lexically_relative(from);
      if (!relative.empty() && *relative.begin() != "..") {
        path = (to / relative).lexically_normal();
        return;
      }
    }
  };
  std::set<char> kept;
  for (auto& [letter, drive] : profile.drives) {
    bool copied = false;
    if (drive.path) copied = moved(*drive.path);
    if (drive.image) copied = moved(*drive.image) || copied;
    for (auto& medium : drive.media) copied = moved(medium) || copied;
    if (!copied) kept.insert(letter);
  }
  rebase(host_cwd);
  rebase(program_host_file);
  return kept;
}

int run_preview(int argc, char** argv) {
  try {
    const MachineProfile profile = load_profile();
    auto arguments = run_arguments(profile, argc, argv);
    TemporaryTree tree;
    struct Copied {
      char letter;
      fs::path original, copy;
      bool directory;
    };
    std::vector<Copied> copied;
    for (const auto& [letter, drive] : profile.drives) {
      if (drive.read_only) continue;
      const std::string base = std::string(1, letter);
      if (drive.path) {
        copied.push_back({letter, *drive.path, tree.path() / base, true});
        copy_tree(*drive.path, copied.back().copy);
      }
      std::vector<fs::path> images = drive.media;
      if (drive.image && images.empty()) images.push_back(*drive.image);
      for (std::size_t i = 0; i < images.size(); ++i) {
        copied.push_back({letter, images[i],
                          tree.path() / (base + "-" + std::to_string(i) + images[i].extension().string()),
                          false});
        copy_file_exactly(images[i], copied.back().copy);
      }
    }
    const fs::path map_file = tree.path() / "drives";
    {
      std::ofstream map(map_file, std::ios::binary);
      for (const auto& c : copied) map << c.original.string() << '\t' << c.copy.string() << '\n';
      map.flush();
      if (!map) throw std::runtime_error("preview: cannot write " + map_file.string());
    }
    std::fflush(stdout);
    const int status = run_child(argv[0], std::move(arguments), map_file);

    std::string listing;
    for (const auto& c : copied) {
      const std::string shown = std::string(1, c.letter) + ":";
      listing +=
          c.directory ? describe_changes(c.original, c.copy, shown) : image_change(c.original, c.copy, shown);
    }
    std::printf("\nPreview (exit status %d): no drive was changed. The run would have changed:\n%s", status,
                listing.empty() ? "  nothing\n" : listing.c_str());
    std::fflush(stdout);
    return status;
  } catch (const ProfileError& e) {
    std::fprintf(stderr, "torva: machine profile %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "torva: %s\n", e.what());
  }
  return kHostErrorStatus;
}

}  // namespace platform
