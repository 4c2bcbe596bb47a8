#include "imgtool/copy.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/host_entries.hpp"

namespace imgtool {
namespace {

namespace attribute = platform::dos_attribute;
using platform::DosError;
using platform::DriveFile;

constexpr std::size_t kCopyChunkBytes = 64 * 1024;
constexpr std::string_view kTooLarge = "4 GiB or more, larger than a DOS file can be";

// One end of a copy: a host path, or a place in a volume.
struct End {
  Volume* volume = nullptr;  // null for the host
  std::filesystem::path host;
  ImagePath place;

  std::string shown() const { return volume ? display(place) : host.string(); }
};

enum class Kind { missing, file, directory, other };

struct Found {
  Kind kind = Kind::missing;
  bool read_only = false;
};

// What an end names now; nullopt (after the message) when that cannot be told.
std::optional<Found> find(const End& end, Outcome& outcome) {
  if (end.volume == nullptr) {
    const auto entry = platform::host_entry(end.host);
    if (!entry.ok()) {
      outcome.host_error(end.shown(), entry.error);
      return std::nullopt;
    }
    using platform::HostEntryKind;
    const Kind kind = entry.value.kind == HostEntryKind::missing     ? Kind::missing
                      : entry.value.kind == HostEntryKind::file      ? Kind::file
                      : entry.value.kind == HostEntryKind::directory ? Kind::directory
                                                                     : Kind::other;
    return Found{kind, entry.value.read_only};
  }
  const auto entry = end.volume->drive().stat(end.place.path);
  if (entry.error == DosError::file_not_found) return Found{};
  if (!entry.ok()) {
    outcome.failed(end.shown(), entry.error);
    return std::nullopt;
  }
  const std::uint8_t attributes = entry.value.attributes;
  return Found{(attributes & attribute::directory) ? Kind::directory : Kind::file,
               (attributes & attribute::read_only) != 0};
}

// An entry of a source directory, by both of its names: the host's and the DOS one.
struct Child {
  std::string host_name;
  std::string dos_name;
};

// The end inside a directory end that holds an entry of a source directory.
End inside(const End& directory, const Child& child) {
  End end = directory;
  if (end.volume)
    end.place.path.push_back(child.dos_name);
  else
    end.host /= child.host_name;
  return end;
}

// The entries of a source directory; nullopt after the message.
std::optional<std::vector<Child>> children(const End& directory, Outcome& outcome) {
  std::vector<Child> found;
  if (directory.volume == nullptr) {
    auto names = platform::host_directory_names(directory.host);
    if (!names.ok()) {
      outcome.host_error(directory.shown(), names.error);
      return std::nullopt;
    }
    for (std::string& name : names.value) {
      // The names were checked before the copy began; one that came since is refused as well.
      auto dos = dos_name_of_host(name);
      if (dos.refusal.empty())
        found.push_back({name, std::move(dos.name)});
      else
        outcome.failed((directory.host / name).string(), dos.refusal);
    }
    return found;
  }
  auto entries = directory.volume->drive().list(directory.place.path);
  if (!entries.ok()) {
    outcome.failed(directory.shown(), entries.error);
    return std::nullopt;
  }
  for (const platform::DosEntry& entry : entries.value)
    if ((entry.attributes & attribute::volume_label) == 0)
      found.push_back({display_name(entry.name), entry.name});
  return found;
}

// The name of a host path's last entry ("dir/" names dir).
std::string host_leaf(const std::filesystem::path& path) {
  const auto name = path.filename();
  return name.empty() ? path.parent_path().filename().string() : name.string();
}

// Checks a host source and, with recursive, the tree below it, before anything is copied:
// whether it can go into a volume as it is. named: its own name becomes a DOS name.
void check_host_source(const std::filesystem::path& path, bool named, bool recursive, Outcome& outcome) {
  if (named) {
    if (const auto dos = dos_name_of_host(host_leaf(path)); !dos.refusal.empty())
      outcome.failed(path.string(), dos.refusal);
  }
  const auto entry = platform::host_entry(path);
  if (!entry.ok()) return outcome.host_error(path.string(), entry.error);
  using platform::HostEntryKind;
  switch (entry.value.kind) {
    case HostEntryKind::missing:
      return outcome.host_error(path.string(), std::make_error_code(std::errc::no_such_file_or_directory));
    case HostEntryKind::other:
      return outcome.failed(path.string(), "neither a file nor a directory");
    case HostEntryKind::file:
      if (entry.value.size_bytes > platform::kMaxDosFileBytes) outcome.failed(path.string(), kTooLarge);
      return;
    case HostEntryKind::directory:
      break;
  }
  if (!recursive) return outcome.failed(path.string(), "is a directory (cp -r copies it with what it holds)");
  const auto names = platform::host_directory_names(path);
  if (!names.ok()) return outcome.host_error(path.string(), names.error);
  std::map<std::string, std::string> host_name_of;  // by DOS name
  for (const std::string& name : names.value) {
    const auto dos = dos_name_of_host(name);
    if (dos.refusal.empty()) {
      const auto [other, fresh] = host_name_of.emplace(dos.name, name);
      if (!fresh)
        outcome.failed((path / name).string(), "the same DOS name as " + (path / other->second).string());
    }
    check_host_source(path / name, true, true, outcome);
  }
}

// Files and the bytes of their data.
struct FileAmount {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;

  void add_file(std::uint64_t size_bytes) {
    bytes += size_bytes;
    ++files;
  }
};

// How far the copy has come, on the bar.
struct Tally {
  ProgressBar& bar;
  FileAmount done;

  void add_bytes(std::size_t count) {
    done.bytes += count;
    bar.show(done.bytes, done.files);
  }
  void add_file() {
    ++done.files;
    bar.show(done.bytes, done.files);
  }
};

// What copying a volume's directory takes: its files and their bytes, the tree below it too.
void count_volume_directory(Volume& volume, std::vector<std::string>& path, FileAmount& total) {
  const auto entries = volume.drive().list(path);
  if (!entries.ok()) return;  // the copy says why
  for (const platform::DosEntry& entry : entries.value) {
    if (entry.attributes & attribute::volume_label) continue;
    if ((entry.attributes & attribute::directory) == 0) {
      total.add_file(entry.size);
      continue;
    }
    path.push_back(entry.name);
    count_volume_directory(volume, path, total);
    path.pop_back();
  }
}

// Adds what copying source takes to the total, for the bar: the files and their bytes as they
// are now. What cannot be looked at counts for nothing; the copy itself says why.
void count_source(const End& source, bool recursive, FileAmount& total) {
  if (source.volume == nullptr) {
    const auto entry = platform::host_entry(source.host);
    if (!entry.ok()) return;
    if (entry.value.kind == platform::HostEntryKind::file) total.add_file(entry.value.size_bytes);
    if (entry.value.kind != platform::HostEntryKind::directory || !recursive) return;
    const auto names = platform::host_directory_names(source.host);
    if (!names.ok()) return;
    for (const std::string& name : names.value)
      count_source(End{nullptr, source.host / name, {}}, true, total);
    return;
  }
  std::vector<std::string> path = source.place.path;
  if (!path.empty()) {
    const auto entry = source.volume->drive().stat(path);
    if (!entry.ok()) return;
    if ((entry.value.attributes & attribute::directory) == 0) return total.add_file(entry.value.size);
  }
  if (recursive) count_volume_directory(*source.volume, path, total);
}

// The bytes, date and attributes of a source file, open.
struct Source {
  std::unique_ptr<DriveFile> file;
  platform::DosTimestamp stamp;
  std::uint8_t attributes = 0;
};

std::optional<Source> open_source(const End& source, Outcome& outcome) {
  Source opened;
  if (source.volume == nullptr) {
    auto file = platform::open_host_file(source.host);
    if (file.error == std::errc::file_too_large) {
      outcome.failed(source.shown(), kTooLarge);
      return std::nullopt;
    }
    if (!file.ok()) {
      outcome.host_error(source.shown(), file.error);
      return std::nullopt;
    }
    opened.file = std::move(file.value);
  } else {
    auto file = source.volume->drive().open(source.place.path, platform::OpenAccess::read);
    if (!file.ok()) {
      outcome.failed(source.shown(), file.error);
      return std::nullopt;
    }
    opened.file = std::move(file.value);
  }
  const auto stamp = opened.file->stamp();
  const auto attributes = opened.file->attributes();
  if (!stamp.ok() || !attributes.ok()) {
    outcome.failed(source.shown(), stamp.ok() ? attributes.error : stamp.error);
    return std::nullopt;
  }
  opened.stamp = stamp.value;
  opened.attributes = attributes.value & attribute::changeable;
  return opened;
}

// Passes the source's bytes, a chunk at a time, to put (which answers whether to go on);
// false after the message when the source cannot be read.
template <class Put>
bool pass_bytes(const End& source, DriveFile& file, Outcome& outcome, Put put) {
  std::vector<std::uint8_t> chunk(kCopyChunkBytes);
  for (std::uint32_t offset = 0;;) {
    const auto read = file.read_at(offset, chunk);
    if (!read.ok()) {
      outcome.failed(source.shown(), read.error);
      return false;
    }
    if (read.value == 0) return true;
    if (!put(std::span<const std::uint8_t>(chunk.data(), read.value))) return false;
    offset += read.value;
  }
}

void copy_into_volume(const End& source, Source& from, const End& target, Outcome& outcome, Tally& tally) {
  platform::Drive& drive = target.volume->drive();
  auto made = drive.create(target.place.path, from.attributes);
  if (!made.ok()) {
    // A full root directory refuses a new entry as access denied.
    return outcome.failed(target.shown(), made.error);
  }
  std::uint32_t offset = 0;
  bool whole = pass_bytes(source, *from.file, outcome, [&](std::span<const std::uint8_t> bytes) {
    const auto written = made.value->write_at(offset, bytes);
    if (!written.ok()) {
      outcome.failed(target.shown(), written.error);
      return false;
    }
    if (written.value < bytes.size()) {
      outcome.failed(target.shown(), "disk full");
      return false;
    }
    offset += written.value;
    tally.add_bytes(written.value);
    return true;
  });
  if (whole) {
    if (const DosError error = made.value->set_stamp(from.stamp); error != DosError::none) {
      outcome.failed(target.shown(), error);
      whole = false;
    }
  }
  made.value.reset();
  if (whole) return;
  if (const DosError error = drive.remove(target.place.path); error != DosError::none)
    outcome.failed(target.shown(), error);
}

void copy_to_host(const End& source, Source& from, const End& target, Outcome& outcome, Tally& tally) {
  auto made = platform::HostFileWriter::create(target.host);
  if (!made.ok()) return outcome.host_error(target.shown(), made.error);
  bool whole = pass_bytes(source, *from.file, outcome, [&](std::span<const std::uint8_t> bytes) {
    const std::error_code error = made.value.write(bytes);
    if (error) outcome.host_error(target.shown(), error);
    if (!error) tally.add_bytes(bytes.size());
    return !error;
  });
  if (whole) {
    // The copy stays when only the host's file system cannot keep the bits: its bytes are whole.
    if (const std::error_code error = made.value.finish(from.stamp, from.attributes)) {
      if (error == std::errc::not_supported)
        outcome.failed(target.shown(), "the host file system keeps no hidden, system or archive bit");
      else
        outcome.host_error(target.shown(), error);
    }
  }
  if (const std::error_code error = made.value.close(); error && whole) {
    outcome.host_error(target.shown(), error);
    whole = false;
  }
  if (whole) return;
  if (const std::error_code error = platform::remove_host_file(target.host))
    outcome.host_error(target.shown(), error);
}

bool same_place(const End& a, const End& b) {
  return a.volume && a.volume == b.volume && a.place.path == b.place.path;
}

// Whether b lies inside the tree of a, on the same volume.
bool inside_tree(const End& a, const End& b) {
  return a.volume && a.volume == b.volume && b.place.path.size() > a.place.path.size() &&
         std::equal(a.place.path.begin(), a.place.path.end(), b.place.path.begin());
}

void copy_file(const End& source, const End& target, const Found& found, Outcome& outcome, Tally& tally) {
  if (found.kind == Kind::directory) return outcome.failed(target.shown(), "is a directory, not replaced");
  if (found.kind == Kind::other)
    return outcome.failed(target.shown(), "neither a file nor a directory, not replaced");
  if (found.kind == Kind::file && found.read_only)
    return outcome.failed(target.shown(), "read-only, not replaced");
  if (same_place(source, target)) return outcome.failed(target.shown(), "the same file as the source");
  auto from = open_source(source, outcome);
  if (!from) return;
  if (target.volume)
    copy_into_volume(source, *from, target, outcome, tally);
  else
    copy_to_host(source, *from, target, outcome, tally);
}

void copy_entry(const End& source, const End& target, bool recursive, Outcome& outcome, Tally& tally);

// The attributes of a source directory that its copy takes; nullopt after the message.
std::optional<std::uint8_t> directory_attributes(const End& source, Outcome& outcome) {
  if (source.volume == nullptr) {
    const auto bits = platform::host_directory_bits(source.host);
    if (!bits.ok()) outcome.host_error(source.shown(), bits.error);
    return bits.ok() ? std::optional(bits.value) : std::nullopt;
  }
  // The root has none of its own.
  if (source.place.path.empty()) return std::uint8_t{0};
  const auto entry = source.volume->drive().stat(source.place.path);
  if (!entry.ok()) outcome.failed(source.shown(), entry.error);
  return entry.ok() ? std::optional<std::uint8_t>(entry.value.attributes & attribute::changeable)
                    : std::nullopt;
}

// Makes the directory a source directory is copied to, with the source's attributes; false
// after the message when it cannot be made.
bool make_directory_like(const End& source, const End& target, Outcome& outcome) {
  const auto attributes = directory_attributes(source, outcome);
  if (!attributes) return false;
  if (target.volume) {
    platform::Drive& drive = target.volume->drive();
    if (const DosError error = drive.make_directory(target.place.path); error != DosError::none) {
      outcome.failed(target.shown(), error);
      return false;
    }
    if (*attributes == 0) return true;
    if (const DosError error = drive.set_attributes(target.place.path, *attributes); error != DosError::none)
      outcome.failed(target.shown(), error);
    return true;
  }
  if (const std::error_code error = platform::make_host_directory(target.host)) {
    outcome.host_error(target.shown(), error);
    return false;
  }
  if (const std::error_code error = platform::set_host_directory_bits(target.host, *attributes)) {
    if (error == std::errc::not_supported)
      outcome.failed(target.shown(), "the host file system keeps no hidden, system or archive bit");
    else
      outcome.host_error(target.shown(), error);
  }
  return true;
}

void copy_directory(const End& source, const End& target, const Found& found, Outcome& outcome,
                    Tally& tally) {
  if (found.kind == Kind::file || found.kind == Kind::other)
    return outcome.failed(target.shown(), "not a directory, not replaced");
  if (same_place(source, target) || inside_tree(source, target))
    return outcome.failed(target.shown(), "inside the directory that is copied");
  if (found.kind == Kind::missing && !make_directory_like(source, target, outcome)) return;
  const auto entries = children(source, outcome);
  if (!entries) return;
  for (const Child& child : *entries)
    copy_entry(inside(source, child), inside(target, child), true, outcome, tally);
}

void copy_entry(const End& source, const End& target, bool recursive, Outcome& outcome, Tally& tally) {
  const auto source_found = find(source, outcome);
  if (!source_found) return;
  if (source_found->kind == Kind::missing) return outcome.failed(source.shown(), DosError::file_not_found);
  const auto target_found = find(target, outcome);
  if (!target_found) return;
  if (source_found->kind != Kind::directory) {
    copy_file(source, target, *target_found, outcome, tally);
    return tally.add_file();  // copied or not, the file is done with
  }
  if (!recursive)
    return outcome.failed(source.shown(), "is a directory (cp -r copies it with what it holds)");
  copy_directory(source, target, *target_found, outcome, tally);
}

End end_of(const Operand& operand, Volumes& volumes) {
  if (const auto* host = std::get_if<HostPath>(&operand)) return End{nullptr, host->path, {}};
  const auto& place = std::get<ImagePath>(operand);
  return End{&volumes.open(place), {}, place};
}

// The end a source goes to in a target directory: under its own name (a volume's root: the
// directory itself, which takes what the root holds).
End target_in(const End& directory, const End& source) {
  if (source.volume == nullptr) {
    const std::string leaf = host_leaf(source.host);
    return inside(directory, {leaf, dos_name_of_host(leaf).name});
  }
  if (source.place.path.empty()) return directory;
  const std::string& name = source.place.path.back();
  return inside(directory, {display_name(name), name});
}

void copy_opened(const CopyRequest& request, Volumes& volumes, Outcome& outcome, ProgressBar& bar) {
  const End target = end_of(request.target, volumes);
  std::vector<End> sources;
  for (const Operand& source : request.sources) sources.push_back(end_of(source, volumes));
  const auto target_found = find(target, outcome);
  if (!target_found) return;
  const bool into_directory = sources.size() > 1 || target_found->kind == Kind::directory;
  if (sources.size() > 1 && target_found->kind != Kind::directory)
    return outcome.failed(target.shown(), "not a directory");
  if (target.volume) {
    if (!target.volume->writable()) return outcome.failed(target.shown(), DosError::write_protect);
    for (const End& source : sources)
      if (source.volume == nullptr)
        check_host_source(source.host, into_directory, request.recursive, outcome);
    if (!outcome.ok()) return;
    target.volume->note_written();
  }
  bar.set_total_later([&sources, &request] {
    FileAmount total;
    for (const End& source : sources) count_source(source, request.recursive, total);
    return ProgressBar::Total{total.bytes, total.files};
  });
  Tally tally{bar};
  for (const End& source : sources)
    copy_entry(source, into_directory ? target_in(target, source) : target, request.recursive, outcome,
               tally);
}

}  // namespace

void copy_files(const CopyRequest& request, Volumes& volumes, Outcome& outcome, ProgressBar& bar) {
  try {
    copy_opened(request, volumes, outcome, bar);
  } catch (const platform::DiskImageError& error) {
    outcome.host_error(error.what());
  }
  bar.set_total_later(nullptr);  // the sources it counts are gone
}

}  // namespace imgtool
