#include "platform/preview.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/disk_image.hpp"
#include "platform/dos_files.hpp"
#include "platform/fat_drive.hpp"
#include "platform/machine.hpp"
#include "platform/sjis.hpp"
#include "platform/tree_changes.hpp"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr int kHostErrorStatus = 2;
constexpr int kSignalStatusBase = 128;
constexpr const char* kDosAttribXattr = "user.DOSATTRIB";
constexpr std::size_t kXattrBytes = 64;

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

// The bytes of two image files that differ, a length difference counted in full.
std::size_t differing_bytes(const fs::path& before, const fs::path& after) {
  const std::string a = read_bytes(before), b = read_bytes(after);
  std::size_t differing = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) differing += a[i] != b[i];
  return differing;
}

// A copied drive: a host directory, or one image file of its media with the partition that is
// the drive's volume.
struct Copied {
  char letter;
  fs::path original, copy;
  bool directory;
  std::uint32_t partition = kDefaultPartition;
  std::size_t medium = 0;  // the image's place among the drive's media
  std::size_t media = 1;   // how many image files the drive has
};

// The files changed inside the volumes of an image file (every disk of a file of several, the
// drive's partition of a hard disk), compared through their file systems. A change that shows
// in no file (sectors written outside them, or a volume without a file system) is the one line
// that counts the bytes written.
std::string image_changes(const Copied& c) {
  const std::string shown = std::string(1, c.letter) + ":";
  const std::size_t differing = differing_bytes(c.original, c.copy);
  if (differing == 0) return {};
  const std::string written = "  written           " + shown + " (image " + c.original.string() + ", " +
                              std::to_string(differing) + " bytes differ";
  ImageFiles files;
  std::vector<std::unique_ptr<DiskImage>> before, after;
  try {
    before = open_image_volumes(files, c.original, {}, c.partition, true);
    after = open_image_volumes(files, c.copy, {}, c.partition, true);
  } catch (const DiskImageError& e) {
    return written + "; " + e.what() + ")\n";
  }
  std::string listing;
  const bool several = c.media > 1 || before.size() > 1;
  for (std::size_t disk = 0; disk < std::min(before.size(), after.size()); ++disk) {
    FatDrive old_drive(*before[disk]), new_drive(*after[disk]);
    auto old_tree = drive_tree(old_drive);
    auto new_tree = drive_tree(new_drive);
    if (!old_tree || !new_tree) return written + "; no file system in the volume)\n";
    std::string changes = describe_changes(**old_tree, **new_tree, shown);
    if (!changes.empty() && several)
      changes = "  in " + shown + " medium " + std::to_string(c.medium + disk + 1) + " (image " +
                c.original.string() + "):\n" + changes;
    listing += changes;
  }
  return listing.empty() ? written + ")\n" : listing;
}

}  // namespace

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
    std::vector<Copied> copied;
    std::map<fs::path, fs::path> image_copies;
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
        // Drives that name one image (its partitions) share one copy, as they share the file.
        auto [at, first] = image_copies.try_emplace(
            images[i], tree.path() / (base + "-" + std::to_string(i) + images[i].extension().string()));
        copied.push_back({letter, images[i], at->second, false, drive.partition, i, images.size()});
        if (first) copy_file_exactly(images[i], at->second);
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
      if (c.directory)
        listing +=
            describe_changes(*host_tree(c.original), *host_tree(c.copy), std::string(1, c.letter) + ":");
      else
        listing += image_changes(c);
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
