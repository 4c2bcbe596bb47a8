#include "platform/dos_files.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include <sys/stat.h>

#include "platform/directory_drive.hpp"
#include "platform/disk_image.hpp"
#include "platform/process_end.hpp"
#include "platform/sjis.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kCriticalWriteProtect = 0;
constexpr std::uint8_t kCriticalNotReady = 2;
constexpr std::uint16_t kCriticalWriteBit = 0x0100;
constexpr std::uint8_t kOpenAccessMask = 0x07;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr char kDefaultDrive = 0;
// Search keys put "." and ".." before every name, as DOS returns them first.
constexpr char kRankDot = '\x01';
constexpr char kRankDotDot = '\x02';
constexpr char kRankName = '\x03';
constexpr std::uint8_t kSearchableBits = dos_attribute::hidden | dos_attribute::system | dos_attribute::directory;

// The file services of a drive backed by a disk image. The layer moves the image's sectors
// (absolute read and write, the parameter block) but does not read the FAT file system inside
// them, so DOS finds no files there: every file service answers path not found.
class ImageDrive final : public Drive {
 public:
  DosResult<std::vector<DosEntry>> list(const DosPath&) override { return DosError::path_not_found; }
  DosResult<DosEntry> stat(const DosPath&) override { return DosError::path_not_found; }
  DosResult<std::unique_ptr<DriveFile>> open(const DosPath&, OpenAccess) override { return DosError::path_not_found; }
  DosResult<std::unique_ptr<DriveFile>> create(const DosPath&, std::uint8_t) override {
    return DosError::path_not_found;
  }
  DosError remove(const DosPath&) override { return DosError::path_not_found; }
  DosError make_directory(const DosPath&) override { return DosError::path_not_found; }
  DosError remove_directory(const DosPath&) override { return DosError::path_not_found; }
  DosError rename(const DosPath&, const DosPath&) override { return DosError::path_not_found; }
  DosError set_attributes(const DosPath&, std::uint8_t) override { return DosError::path_not_found; }
  DosResult<DiskFree> disk_free() override { return DosError::path_not_found; }
};

// A file of the layer's own, opened: read-only, its bytes and stamp fixed.
class BuiltInDriveFile final : public DriveFile {
 public:
  explicit BuiltInDriveFile(BuiltInFile file) : file_(file) {}
  DosResult<std::uint32_t> read_at(std::uint32_t offset, std::span<std::uint8_t> out) override {
    if (offset >= file_.bytes.size()) return 0u;
    const std::size_t count = std::min(out.size(), file_.bytes.size() - offset);
    std::copy_n(file_.bytes.begin() + offset, count, out.begin());
    return static_cast<std::uint32_t>(count);
  }
  DosResult<std::uint32_t> write_at(std::uint32_t, std::span<const std::uint8_t>) override {
    return DosError::access_denied;
  }
  DosError resize(std::uint32_t) override { return DosError::access_denied; }
  DosResult<std::uint32_t> size() override { return static_cast<std::uint32_t>(file_.bytes.size()); }
  DosResult<DosTimestamp> stamp() override { return file_.stamp; }
  DosError set_stamp(DosTimestamp) override { return DosError::access_denied; }
  DosResult<std::uint8_t> attributes() override { return dos_attribute::read_only; }

 private:
  BuiltInFile file_;
};

std::string directory_text(const DosPath& path, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\\" + path[i];
  return text.empty() ? "\\" : text;
}

// The bytes of directory_text(path, count), without making it.
std::size_t directory_text_size(const DosPath& path, std::size_t count) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size += 1 + path[i].size();
  return std::max<std::size_t>(size, 1);
}

// Where the component that starts at start ends: at the next "\" or "/", never one inside a
// two-byte character (whose second byte may be 0x5C). A lead byte that ends the path stays in
// its component, which is then no DOS name.
std::size_t component_end(std::string_view path, std::size_t start) {
  std::size_t i = start;
  while (i < path.size() && path[i] != '\\' && path[i] != '/')
    i += sjis::is_lead(path[i]) && i + 1 < path.size() ? 2 : 1;
  return i;
}

std::size_t component_count(std::string_view path) {
  std::size_t count = 1;
  for (std::size_t end = component_end(path, 0); end < path.size(); end = component_end(path, end + 1)) ++count;
  return count;
}

FcbName special_fcb(std::string_view dots) {
  FcbName fcb;
  fcb.fill(' ');
  std::copy(dots.begin(), dots.end(), fcb.begin());
  return fcb;
}

DosTimestamp now_stamp() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  struct ::timespec ts {};
  ts.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return dos_timestamp(ts);
}

// What a read of CLOCK$ gives: the local date and time as the clock device's record, the days
// since 1980-01-01 (a word, low byte first), then minutes, hours, hundredths and seconds.
constexpr std::size_t kClockRecordBytes = 6;
std::array<std::uint8_t, kClockRecordBytes> clock_record() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  struct ::tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                            day{static_cast<unsigned>(local.tm_mday)}};
  const auto days = std::max<long>(0, (sys_days(date) - sys_days(year{1980} / January / 1)).count());
  const auto hundredths = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000 / 10;
  return {static_cast<std::uint8_t>(days & 0xFF), static_cast<std::uint8_t>(days >> 8 & 0xFF),
          static_cast<std::uint8_t>(local.tm_min), static_cast<std::uint8_t>(local.tm_hour),
          static_cast<std::uint8_t>(hundredths), static_cast<std::uint8_t>(local.tm_sec)};
}

}  // namespace

struct DosFiles::DriveSlot {
  DriveConfig config;
  std::vector<std::filesystem::path> media;  // what can be inserted; one entry for a fixed drive
  // Parallel to media: the opened image of an image medium, null for a directory.
  std::vector<std::unique_ptr<DiskImage>> images;
  // Parallel to media: write protection belongs to each disk, as its tab does.
  std::vector<bool> protect;
  std::size_t medium = 0;  // the medium inserted last (still the one meant while ejected)
  bool removable = false;
  std::unique_ptr<Drive> drive;  // the inserted medium's files; null without a medium
  DosPath cwd;
  // Media inserted or taken out so far: an open file belongs to the medium of its count.
  std::uint64_t medium_changes = 0;

  DiskImage* image() const { return drive ? images[medium].get() : nullptr; }
  bool write_protected() const {
    if (protect.empty()) return false;
    const auto* inserted = image();
    return protect[medium] || (inserted && !inserted->writable());
  }
};

enum class DeviceKind { console, null, clock, aux, printer, file };

struct DosFiles::Resolved {
  int drive = 0;
  DosPath path;
  std::string last_typed;  // the last component as typed (a pattern, or a device name)
  std::optional<DosDevice> device;
};

struct DosFiles::Handle {
  DeviceKind kind = DeviceKind::file;
  std::unique_ptr<DriveFile> file;
  int drive = -1;  // the drive of a file; -1 for the program's own file and devices
  OpenAccess access = OpenAccess::read_write;
  std::uint32_t position = 0;
  std::uint64_t medium_changes = 0;  // the drive's count when the file was opened
  // The fully qualified path ("X:\..."), if it was one, that opened a file of a drive, and what
  // it resolved to: such a path resolves alike whatever the current drive and directories.
  std::string qualified_path;
  Resolved resolved;
};

enum class DosFiles::PathUse {
  file,       // the last component names a file: its directory is held to the limit
  directory,  // the whole path is a directory and is held to the limit
  pattern,    // like file, but the last component is a search pattern kept as typed
};


DosFiles::DosFiles(const MachineProfile& profile, ConsoleDevice& console, Vectors& vectors,
                   const std::filesystem::path& host_cwd, ProgramFile program)
    : console_(console), vectors_(vectors), dos_version_(profile.dos_version) {
  for (auto& [letter, config] : profile.drives) {
    int index = letter - 'A';
    if (index < 0 || index >= kDriveCount) continue;
    auto drive_slot = std::make_unique<DriveSlot>();
    drive_slot->config = config;
    drive_slot->removable = is_removable(config.kind);
    std::vector<std::filesystem::path> listed;
    if (!config.media.empty()) listed = config.media;
    else if (config.image) listed = {*config.image};
    else if (config.path) listed = {*config.path};
    // Every image is opened and checked now, so that a damaged one stops the machine at start
    // rather than when a person inserts it. A file holding several disks (a .d88 set) gives a
    // removable drive a medium for each, in order.
    for (const auto& medium : listed) {
      const bool is_image = config.image || !std::filesystem::is_directory(medium);
      if (!is_image) {
        drive_slot->media.push_back(medium);
        drive_slot->images.push_back(nullptr);
        continue;
      }
      for (auto& volume : open_image_volumes(image_files_, medium, config.bad_sectors, config.partition,
                                             drive_slot->removable)) {
        drive_slot->media.push_back(medium);
        drive_slot->images.push_back(std::move(volume));
      }
    }
    drive_slot->protect.assign(drive_slot->media.size(), config.read_only);
    insert_medium(*drive_slot);
    drives_[static_cast<std::size_t>(index)] = std::move(drive_slot);
  }
  handles_[kStdinHandle] = std::make_unique<Handle>(Handle{DeviceKind::console});
  handles_[kStdoutHandle] = std::make_unique<Handle>(Handle{DeviceKind::console});
  handles_[kStderrHandle] = std::make_unique<Handle>(Handle{DeviceKind::console});
  handles_[kAuxHandle] = std::make_unique<Handle>(Handle{DeviceKind::aux});
  handles_[kPrinterHandle] = std::make_unique<Handle>(Handle{DeviceKind::printer});

  current_drive_ = profile.current_drive - 'A';
  // The host's current directory, when a drive holds it, makes that drive and directory
  // current.
  if (auto place = place_of_host(host_cwd)) {
    current_drive_ = place->drive;
    slot(place->drive)->cwd =
        directory_text(place->path, place->path.size()).size() <= kMaxDirectoryPath ? place->path : DosPath{};
  }

  auto entry_text = [](int drive, const DosPath& path) {
    return std::string(1, static_cast<char>('A' + drive)) + ":" + directory_text(path, path.size());
  };
  if (profile.program) {
    auto resolved = resolve(*profile.program, PathUse::file);
    if (!resolved.ok() || resolved.value.path.empty() || resolved.value.device)
      throw ProfileError(profile.source.string(), "program", "not the DOS path of a file");
    auto& r = resolved.value;
    program_path_ = entry_text(r.drive, r.path);
    auto* s = slot(r.drive);
    if (!s->drive || !s->drive->stat(r.path).ok())
      program_entry_ = ProgramEntry{r.drive, r.path, program.host_file, program.dos_file};
    return;
  }
  // A program with a DOS file of the layer's own is never shown as its host file, even where
  // a drive holds that.
  if (!program.host_file.empty() && !program.dos_file) {
    for (int index = 0; index < kDriveCount; ++index) {
      auto* s = slot(index);
      auto* directory = s ? dynamic_cast<DirectoryDrive*>(s->drive.get()) : nullptr;
      if (!directory) continue;
      if (auto path = directory->dos_path_of(program.host_file); path && !path->empty()) {
        program_path_ = entry_text(index, *path);
        return;
      }
    }
  }
  auto name = make_dos_name(program.dos_name);
  if (!name) throw std::invalid_argument("the program's DOS name is not an 8.3 name: " + program.dos_name);
  program_entry_ = ProgramEntry{current_drive_, DosPath{*name}, program.host_file, program.dos_file};
  program_path_ = entry_text(current_drive_, program_entry_->path);
}

DosFiles::~DosFiles() = default;

void DosFiles::insert_medium(DriveSlot& s) {
  s.cwd.clear();
  s.drive.reset();
  ++s.medium_changes;
  if (s.media.empty()) return;
  if (auto& image = s.images[s.medium]) {
    image->look_again();  // the disk put in may not be the one that came out
    s.drive = std::make_unique<ImageDrive>();
  } else {
    s.drive = std::make_unique<DirectoryDrive>(s.media[s.medium], s.config.free_kb);
  }
}

DosFiles::DriveSlot* DosFiles::slot(int drive) {
  if (drive < 0 || drive >= kDriveCount) return nullptr;
  return drives_[static_cast<std::size_t>(drive)].get();
}

const DosFiles::DriveSlot* DosFiles::slot(int drive) const {
  if (drive < 0 || drive >= kDriveCount) return nullptr;
  return drives_[static_cast<std::size_t>(drive)].get();
}

DosFiles::DriveSlot* DosFiles::slot_by_letter(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return slot(letter - 'A');
}

int DosFiles::select_drive(int drive) {
  if (slot(drive)) current_drive_ = drive;
  return kDriveCount;
}

bool DosFiles::drive_exists(int drive) const { return slot(drive) != nullptr; }

DosResult<DosFiles::Resolved> DosFiles::resolve(std::string_view path, PathUse use) const {
  Resolved resolved;
  resolved.drive = current_drive_;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return DosError::invalid_drive;
    resolved.drive = letter - 'A';
    path.remove_prefix(2);
  }
  const auto* s = slot(resolved.drive);
  if (!s) return DosError::invalid_drive;
  bool absolute = !path.empty() && (path.front() == '\\' || path.front() == '/');
  resolved.path.reserve((absolute ? 0 : s->cwd.size()) + component_count(path));
  if (!absolute) resolved.path = s->cwd;
  bool last_is_name = false;
  for (std::size_t start = 0, i = 0; start <= path.size(); ++i) {
    const std::size_t end = component_end(path, start);
    const auto part = path.substr(start, end - start);
    const bool last = end == path.size();
    start = end + 1;
    if (part.empty()) {
      // Only the leading separator and one at the very end may leave an empty part.
      if (i == 0 || last) continue;
      return DosError::path_not_found;
    }
    if (last && use != PathUse::directory) {
      resolved.last_typed = std::string(part);
      resolved.device = dos_device(part);
      if (use == PathUse::pattern || resolved.device) continue;
    }
    if (part == ".") continue;
    if (part == "..") {
      if (!resolved.path.empty()) resolved.path.pop_back();
      continue;
    }
    auto name = make_dos_name(part);
    if (!name || (!last && dos_device(*name))) return DosError::path_not_found;
    resolved.path.push_back(std::move(*name));
    last_is_name = last && use == PathUse::file;
  }
  // The limit holds the directory; a file's own name is not part of it.
  std::size_t held = resolved.path.size() - (last_is_name ? 1 : 0);
  if (directory_text_size(resolved.path, held) > kMaxDirectoryPath) return DosError::path_not_found;
  return resolved;
}

std::optional<CriticalAction> DosFiles::ask_critical(int drive, bool write, std::uint8_t code) {
  const auto& handler = vectors_.critical();
  if (!handler) return std::nullopt;
  CriticalError error;
  error.deverror = static_cast<std::uint16_t>(drive | (write ? kCriticalWriteBit : 0));
  error.errcode = code;
  switch ((*handler)(error)) {
    case CriticalAction::retry:
      return CriticalAction::retry;
    case CriticalAction::abort:
      end_process(1);
    case CriticalAction::ignore:  // DOS turns ignore into fail for these errors
    case CriticalAction::fail:
      return CriticalAction::fail;
  }
  return CriticalAction::fail;
}

DosError DosFiles::check_medium(int drive, bool write) {
  for (;;) {
    auto* s = slot(drive);
    if (!s) return DosError::invalid_drive;
    std::optional<std::uint8_t> code;
    if (!s->drive) code = kCriticalNotReady;
    else if (write && s->write_protected()) code = kCriticalWriteProtect;
    if (!code) return DosError::none;
    auto action = ask_critical(drive, write, *code);
    if (!action) return *code == kCriticalNotReady ? DosError::drive_not_ready : DosError::write_protect;
    // On retry the medium or its protection may have changed meanwhile.
    if (*action != CriticalAction::retry) return DosError::fail_on_int24;
  }
}

void DosFiles::disk_reset() {
  for (auto& s : drives_) {
    if (!s) continue;
    for (auto& image : s->images)
      if (image) image->flush();
  }
  look_at_media_again();
}

void DosFiles::look_at_media_again(const DiskImage* except) {
  for (auto& s : drives_) {
    if (!s) continue;
    if (auto* image = s->image(); image && image != except) image->look_again();
  }
}

std::optional<std::vector<std::uint8_t>> DosFiles::drive_parameter_block(int drive) {
  const int index = drive == kDefaultDrive ? current_drive_ : drive - 1;
  for (;;) {
    auto* s = slot(index);
    if (!s) return std::nullopt;
    if (!s->drive) {
      // DOS reads the boot sector to build the block: an empty drive is not ready.
      auto action = ask_critical(index, false, kCriticalNotReady);
      if (action == CriticalAction::retry) continue;
      return std::nullopt;
    }
    auto* image = s->image();
    if (!image) return std::nullopt;  // a directory drive has no sectors, as a redirected drive
    image->look_again();  // DOS builds the block from the boot sector of the disk in the drive now
    auto geometry = image->geometry();
    if (!geometry) return std::nullopt;
    // The drives of DOS's own block driver are its units in drive order.
    const auto number = static_cast<std::uint8_t>(index);
    return encode_drive_parameter_block(*geometry, number, number, dos_version_);
  }
}

template <typename Transfer>
std::optional<DiskError> DosFiles::absolute_transfer(int drive, std::uint32_t count, bool write, Transfer transfer) {
  for (;;) {
    auto* s = slot(drive);
    if (!s) return DiskError::unknown_unit;
    std::optional<DiskError> error;
    if (!s->drive) {
      error = DiskError::not_ready;
    } else if (!s->image()) {
      return DiskError::unknown_unit;  // no sector access on a directory drive
    } else if (write && s->write_protected()) {
      error = DiskError::write_protect;
    } else {
      if (auto g = s->image()->geometry();
          g && static_cast<std::uint64_t>(count) * g->bytes_per_sector > kMaxTransferBytes)
        return DiskError::bad_request_length;
      error = transfer(*s->image());
    }
    if (!error) return std::nullopt;
    if (*error == DiskError::bad_request_length) return error;  // the caller's fault, not the disk's
    auto action = ask_critical(drive, write, static_cast<std::uint8_t>(*error));
    if (action != CriticalAction::retry) return error;
  }
}

std::optional<DiskError> DosFiles::absolute_read(int drive, std::uint32_t first, std::uint32_t count,
                                                 std::span<std::uint8_t> buffer) {
  return absolute_transfer(drive, count, false,
                           [&](DiskImage& image) { return image.read(first, count, buffer); });
}

std::optional<DiskError> DosFiles::absolute_write(int drive, std::uint32_t first, std::uint32_t count,
                                                  std::span<const std::uint8_t> buffer) {
  return absolute_transfer(drive, count, true, [&](DiskImage& image) {
    auto error = image.write(first, count, buffer);
    // A profile may give one image file to two drives: the other one sees the new boot sector.
    if (first == 0) look_at_media_again(&image);
    return error;
  });
}

DosResult<std::string> DosFiles::current_directory(int drive) const {
  int index = drive == kDefaultDrive ? current_drive_ : drive - 1;
  const auto* s = slot(index);
  if (!s) return DosError::invalid_drive;
  return directory_text(s->cwd, s->cwd.size()).substr(1);
}

DosError DosFiles::change_directory(std::string_view path) {
  auto resolved = resolve(path, PathUse::directory);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (auto error = check_medium(r.drive, false); error != DosError::none) return error;
  auto* s = slot(r.drive);
  auto entry = s->drive->stat(r.path);
  if (!entry.ok() || (entry.value.attributes & dos_attribute::directory) == 0) return DosError::path_not_found;
  s->cwd = r.path;
  return DosError::none;
}

DosError DosFiles::make_directory(std::string_view path) {
  auto resolved = resolve(path, PathUse::directory);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.path.empty() || dos_device(r.path.back()) || is_program_entry(r)) return DosError::access_denied;
  if (auto error = check_medium(r.drive, true); error != DosError::none) return error;
  return slot(r.drive)->drive->make_directory(r.path);
}

DosError DosFiles::remove_directory(std::string_view path) {
  auto resolved = resolve(path, PathUse::directory);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.path == slot(r.drive)->cwd) return DosError::remove_current_directory;
  if (auto error = check_medium(r.drive, true); error != DosError::none) return error;
  return slot(r.drive)->drive->remove_directory(r.path);
}

std::optional<DosEntry> DosFiles::program_entry_listing() const {
  const std::string& name = program_entry_->path.back();
  if (const auto& own = program_entry_->dos_file)
    return DosEntry{name, dos_attribute::read_only, own->stamp, static_cast<std::uint32_t>(own->bytes.size())};
  struct ::stat st {};
  if (::stat(program_entry_->host_file.c_str(), &st) != 0) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxDosFileBytes) return std::nullopt;
  return DosEntry{name, dos_attribute::read_only, dos_timestamp(st.st_mtim), static_cast<std::uint32_t>(st.st_size)};
}

DosResult<DosEntry> DosFiles::device_entry(const Resolved& resolved) {
  if (!resolved.path.empty()) {
    if (auto error = check_medium(resolved.drive, false); error != DosError::none) return error;
    const auto directory = slot(resolved.drive)->drive->stat(resolved.path);
    if (!directory.ok() || (directory.value.attributes & dos_attribute::directory) == 0)
      return DosError::path_not_found;
  }
  return DosEntry{std::string(dos_device_name(*resolved.device)), dos_attribute::device, now_stamp(), 0};
}

bool DosFiles::is_program_entry(const Resolved& resolved) {
  if (!program_entry_ || program_entry_->drive != resolved.drive || program_entry_->path != resolved.path)
    return false;
  auto* s = slot(resolved.drive);
  return !s->drive || !s->drive->stat(resolved.path).ok();  // a real file of that name comes first
}

DosResult<std::uint16_t> DosFiles::allocate(Handle handle) {
  if (const auto* s = slot(handle.drive)) handle.medium_changes = s->medium_changes;
  for (std::size_t i = 0; i < kMaxHandles; ++i) {
    if (!handles_[i]) {
      handles_[i] = std::make_unique<Handle>(std::move(handle));
      return static_cast<std::uint16_t>(i);
    }
  }
  return DosError::too_many_open_files;
}

DosFiles::Handle* DosFiles::handle_at(std::uint16_t handle) {
  return handle < kMaxHandles ? handles_[handle].get() : nullptr;
}

namespace {
bool is_fully_qualified(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}
}  // namespace

DosFiles::Handle DosFiles::file_handle(std::unique_ptr<DriveFile> file, Resolved&& resolved, OpenAccess access,
                                       std::string_view path) {
  Handle handle{DeviceKind::file, std::move(file), resolved.drive, access};
  if (is_fully_qualified(path)) {
    handle.qualified_path = path;
    handle.resolved = std::move(resolved);
  }
  return handle;
}

DosResult<DosFiles::Resolved> DosFiles::resolve_opened(std::string_view path, std::uint16_t opened_as) {
  const auto* h = handle_at(opened_as);
  if (h && h->kind == DeviceKind::file && !h->qualified_path.empty() && h->qualified_path == path) return h->resolved;
  return resolve(path, PathUse::file);
}

namespace {
// Every serial port behaves as AUX and every printer port as PRN: the host has nothing behind
// any of them.
DeviceKind device_kind(DosDevice device) {
  switch (device) {
    case DosDevice::con: return DeviceKind::console;
    case DosDevice::nul: return DeviceKind::null;
    case DosDevice::clock: return DeviceKind::clock;
    case DosDevice::aux:
    case DosDevice::com1:
    case DosDevice::com2:
    case DosDevice::com3:
    case DosDevice::com4: return DeviceKind::aux;
    case DosDevice::prn:
    case DosDevice::lpt1:
    case DosDevice::lpt2:
    case DosDevice::lpt3: return DeviceKind::printer;
  }
  return DeviceKind::null;
}
}  // namespace

DosResult<std::uint16_t> DosFiles::create(std::string_view path, std::uint8_t attributes) {
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.device) return allocate(Handle{device_kind(*r.device)});
  if (r.path.empty()) return DosError::path_not_found;
  if (std::none_of(handles_.begin(), handles_.end(), [](auto& h) { return !h; }))
    return DosError::too_many_open_files;
  if (is_program_entry(r)) return DosError::access_denied;
  if (auto error = check_medium(r.drive, true); error != DosError::none) return error;
  auto file = slot(r.drive)->drive->create(r.path, attributes);
  if (!file.ok()) return file.error;
  return allocate(file_handle(std::move(file.value), std::move(r), OpenAccess::read_write, path));
}

DosResult<std::uint16_t> DosFiles::open(std::string_view path, std::uint8_t mode) {
  std::uint8_t access_bits = mode & kOpenAccessMask;
  if (access_bits > static_cast<std::uint8_t>(OpenAccess::read_write)) return DosError::invalid_access;
  auto access = static_cast<OpenAccess>(access_bits);
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.device) return allocate(Handle{device_kind(*r.device), nullptr, -1, access});
  if (r.path.empty()) return DosError::file_not_found;
  if (std::none_of(handles_.begin(), handles_.end(), [](auto& h) { return !h; }))
    return DosError::too_many_open_files;
  bool write = access != OpenAccess::read;
  if (auto error = check_medium(r.drive, write); error != DosError::none) return error;
  if (is_program_entry(r)) {
    if (write) return DosError::access_denied;
    if (const auto& own = program_entry_->dos_file)
      return allocate(Handle{DeviceKind::file, std::make_unique<BuiltInDriveFile>(*own), -1, access});
    auto file = open_host_file_for_reading(program_entry_->host_file);
    if (!file.ok()) return file.error;
    return allocate(Handle{DeviceKind::file, std::move(file.value), -1, access});
  }
  auto file = slot(r.drive)->drive->open(r.path, access);
  if (!file.ok()) return file.error;
  return allocate(file_handle(std::move(file.value), std::move(r), access, path));
}

DosResult<DosFiles::OpenedHandle> DosFiles::open_or_create(std::string_view path, std::uint8_t attributes) {
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.device) {
    auto device = allocate(Handle{device_kind(*r.device)});
    if (!device.ok()) return device.error;
    return OpenedHandle{device.value, false};
  }
  if (r.path.empty()) return DosError::path_not_found;  // as create answers after open's file not found
  if (std::none_of(handles_.begin(), handles_.end(), [](auto& h) { return !h; }))
    return DosError::too_many_open_files;
  // Open and create ask the same of the medium; nothing can change it between the two.
  if (auto error = check_medium(r.drive, true); error != DosError::none) return error;
  if (is_program_entry(r)) return DosError::access_denied;
  auto opened = slot(r.drive)->drive->open_or_create(r.path, attributes);
  if (!opened.ok()) return opened.error;
  auto handle = allocate(file_handle(std::move(opened.value.file), std::move(r), OpenAccess::read_write, path));
  if (!handle.ok()) return handle.error;
  return OpenedHandle{handle.value, opened.value.created};
}

DosError DosFiles::close(std::uint16_t handle) {
  if (!handle_at(handle)) return DosError::invalid_handle;
  handles_[handle].reset();
  return DosError::none;
}

DosResult<std::uint32_t> DosFiles::read(std::uint16_t handle, std::span<std::uint8_t> out) {
  auto* h = handle_at(handle);
  if (!h) return DosError::invalid_handle;
  if (h->access == OpenAccess::write) return DosError::access_denied;
  switch (h->kind) {
    case DeviceKind::console: {
      // The console hands over a line at a time: the read ends after Return, which comes
      // with its line feed when there is room for it.
      std::uint32_t count = 0;
      while (count < out.size()) {
        auto b = console_.read_byte();
        out[count++] = b;
        if (b == kCarriageReturn) {
          if (count < out.size()) out[count++] = kLineFeed;
          break;
        }
      }
      return count;
    }
    case DeviceKind::clock: {
      // Each read is one record, cut to the caller's count.
      const auto record = clock_record();
      const std::size_t count = std::min(out.size(), record.size());
      std::copy_n(record.begin(), count, out.begin());
      return static_cast<std::uint32_t>(count);
    }
    case DeviceKind::null:
    case DeviceKind::aux:
    case DeviceKind::printer:
      return 0u;
    case DeviceKind::file:
      break;
  }
  if (h->drive >= 0) {
    if (auto error = check_medium(h->drive, false); error != DosError::none) return error;
  }
  auto n = h->file->read_at(h->position, out);
  if (n.ok()) h->position += n.value;
  return n;
}

DosResult<std::uint32_t> DosFiles::write(std::uint16_t handle, std::span<const std::uint8_t> in) {
  auto* h = handle_at(handle);
  if (!h) return DosError::invalid_handle;
  if (h->access == OpenAccess::read) return DosError::access_denied;
  switch (h->kind) {
    case DeviceKind::console:
      for (auto b : in) console_.write_byte(b);
      return static_cast<std::uint32_t>(in.size());
    case DeviceKind::clock:
      return DosError::access_denied;  // the machine keeps the host's clock and never sets it
    case DeviceKind::null:
    case DeviceKind::aux:
    case DeviceKind::printer:
      return static_cast<std::uint32_t>(in.size());
    case DeviceKind::file:
      break;
  }
  if (h->drive >= 0) {
    if (auto error = check_medium(h->drive, true); error != DosError::none) return error;
  }
  if (in.empty()) {
    if (auto error = h->file->resize(h->position); error != DosError::none) return error;
    return 0u;
  }
  auto n = h->file->write_at(h->position, in);
  if (n.ok()) h->position += n.value;
  return n;
}

DosResult<std::uint32_t> DosFiles::seek(std::uint16_t handle, std::int32_t offset, SeekOrigin origin) {
  auto* h = handle_at(handle);
  if (!h) return DosError::invalid_handle;
  if (h->kind != DeviceKind::file) return 0u;
  std::int64_t base = 0;
  switch (origin) {
    case SeekOrigin::start: break;
    case SeekOrigin::current: base = h->position; break;
    case SeekOrigin::end: {
      auto size = h->file->size();
      if (!size.ok()) return size.error;
      base = size.value;
      break;
    }
    default: return DosError::invalid_function;
  }
  std::int64_t target = base + offset;
  if (target < 0 || target > static_cast<std::int64_t>(UINT32_MAX)) return DosError::seek_error;
  h->position = static_cast<std::uint32_t>(target);
  return h->position;
}

DosError DosFiles::remove(std::string_view path) {
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.device || is_program_entry(r)) return DosError::access_denied;
  if (r.path.empty()) return DosError::file_not_found;
  if (auto error = check_medium(r.drive, true); error != DosError::none) return error;
  return slot(r.drive)->drive->remove(r.path);
}

DosResult<std::uint8_t> DosFiles::get_attributes(std::string_view path) {
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.device) {
    auto entry = device_entry(r);
    if (!entry.ok()) return entry.error;
    return entry.value.attributes;
  }
  if (r.path.empty()) return DosError::file_not_found;
  if (auto error = check_medium(r.drive, false); error != DosError::none) return error;
  if (is_program_entry(r)) return dos_attribute::read_only;
  return slot(r.drive)->drive->attributes(r.path);
}

DosResult<std::uint8_t> DosFiles::get_attributes(std::string_view path, std::uint16_t opened_as) {
  const auto holds_file_of = [this, opened_as](int drive) {
    const auto* h = handle_at(opened_as);
    return h && h->kind == DeviceKind::file && h->drive == drive;
  };
  auto resolved = resolve_opened(path, opened_as);
  if (!resolved.ok() || !holds_file_of(resolved.value.drive) || resolved.value.device) return get_attributes(path);
  auto& r = resolved.value;
  if (r.path.empty()) return DosError::file_not_found;
  if (auto error = check_medium(r.drive, false); error != DosError::none) return error;
  if (is_program_entry(r)) return dos_attribute::read_only;
  // A medium put in since the file was opened (during a prompt, say) is asked by the path.
  const auto* h = handle_at(opened_as);
  if (!holds_file_of(r.drive) || slot(r.drive)->medium_changes != h->medium_changes)
    return slot(r.drive)->drive->attributes(r.path);
  return h->file->attributes();
}

DosError DosFiles::set_attributes(std::string_view path, std::uint8_t attributes) {
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.device || is_program_entry(r)) return DosError::access_denied;
  if (r.path.empty()) return DosError::file_not_found;
  if (auto error = check_medium(r.drive, true); error != DosError::none) return error;
  return slot(r.drive)->drive->set_attributes(r.path, attributes);
}

DosError DosFiles::rename(std::string_view from, std::string_view to) { return move_entry(from, to, false); }

DosError DosFiles::replace(std::string_view from, std::string_view to) { return move_entry(from, to, true); }

DosError DosFiles::move_entry(std::string_view from, std::string_view to, bool over_target) {
  auto source = resolve(from, PathUse::file);
  if (!source.ok()) return source.error;
  auto target = resolve(to, PathUse::file);
  if (!target.ok()) return target.error;
  auto& s = source.value;
  auto& t = target.value;
  if (s.drive != t.drive) return DosError::not_same_device;
  if (s.device || t.device || is_program_entry(s) || is_program_entry(t)) return DosError::access_denied;
  if (s.path.empty()) return DosError::file_not_found;
  if (t.path.empty()) return DosError::access_denied;
  if (auto error = check_medium(s.drive, true); error != DosError::none) return error;
  auto& drive = *slot(s.drive)->drive;
  return over_target ? drive.replace(s.path, t.path) : drive.rename(s.path, t.path);
}

DosResult<DosTimestamp> DosFiles::get_file_time(std::uint16_t handle) {
  auto* h = handle_at(handle);
  if (!h) return DosError::invalid_handle;
  if (h->kind != DeviceKind::file) return now_stamp();  // a device answers with the clock
  if (h->drive >= 0) {
    if (auto error = check_medium(h->drive, false); error != DosError::none) return error;
  }
  return h->file->stamp();
}

DosError DosFiles::set_file_time(std::uint16_t handle, std::uint16_t date, std::uint16_t time) {
  auto* h = handle_at(handle);
  if (!h) return DosError::invalid_handle;
  if (h->kind != DeviceKind::file) return DosError::none;  // a device keeps no time
  if (h->drive < 0) return DosError::access_denied;       // the program's own file
  if (auto error = check_medium(h->drive, true); error != DosError::none) return error;
  return h->file->set_stamp(DosTimestamp{date, time});
}

DosError DosFiles::find_first(std::string_view pattern, std::uint8_t attributes, FindState& state) {
  state.drive = -1;
  auto resolved = resolve(pattern, PathUse::pattern);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (auto error = check_medium(r.drive, false); error != DosError::none) return error;
  auto fcb = fcb_pattern(r.last_typed);
  if (!fcb) return DosError::no_more_files;
  if ((attributes & dos_attribute::volume_label) != 0) {
    // The label stands in the root alone; it matches by its 11 positions.
    const auto& label = slot(r.drive)->config.label;
    FcbName label_fcb;
    label_fcb.fill(' ');
    std::copy_n(label.begin(), std::min(label.size(), kFcbNameSize), label_fcb.begin());
    if (label.empty() || !fcb_match(*fcb, label_fcb)) return DosError::no_more_files;
    state.name = label.substr(0, kDosBaseMax);
    if (label.size() > kDosBaseMax) state.name += "." + label.substr(kDosBaseMax);
    state.attributes = dos_attribute::volume_label;
    state.stamp = {};
    state.size = 0;
    return DosError::none;  // state.drive stays -1: a label search has no next
  }
  if (r.device) {
    auto entry = device_entry(r);
    if (!entry.ok()) return entry.error;
    state.name = entry.value.name;
    state.attributes = entry.value.attributes;
    state.stamp = entry.value.stamp;
    state.size = entry.value.size;
    return DosError::none;  // state.drive stays -1: the device is the only entry
  }
  state.drive = r.drive;
  state.directory = r.path;
  state.pattern = *fcb;
  state.search_attributes = attributes;
  state.listed = false;
  return next_match(state);
}

DosError DosFiles::find_next(FindState& state) {
  if (state.drive < 0 || !slot(state.drive)) return DosError::no_more_files;
  if (auto error = check_medium(state.drive, false); error != DosError::none) return error;
  return next_match(state);
}

DosError DosFiles::next_match(FindState& state) {
  // The directory is listed once, at find-first: listing it again for every entry made a
  // search of n entries cost n listings.
  if (!state.listed) {
    auto error = list_matches(state);
    if (error != DosError::none) {
      state.drive = -1;
      return error;
    }
    state.listed = true;
  }
  if (state.next >= state.matches.size()) {
    state.drive = -1;
    state.matches.clear();
    return DosError::no_more_files;
  }
  const DosEntry& entry = state.matches[state.next++];
  state.name = entry.name;
  state.attributes = entry.attributes;
  state.stamp = entry.stamp;
  state.size = entry.size;
  return DosError::none;
}

DosError DosFiles::list_matches(FindState& state) {
  auto* s = slot(state.drive);
  auto listed = s->drive->list(state.directory);
  if (!listed.ok()) return listed.error;
  struct Candidate {
    std::string key;
    DosEntry entry;
    FcbName fcb;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(listed.value.size() + 3);  // with ".", ".." and the program's own entry
  if (!state.directory.empty()) {
    auto self = s->drive->stat(state.directory);
    DosEntry dot{".", dos_attribute::directory, self.ok() ? self.value.stamp : DosTimestamp{}, 0};
    candidates.push_back({std::string(1, kRankDot), dot, special_fcb(".")});
    dot.name = "..";
    candidates.push_back({std::string(1, kRankDotDot), dot, special_fcb("..")});
  }
  for (auto& entry : listed.value) {
    auto fcb = fcb_name(entry.name);
    if (fcb) candidates.push_back({kRankName + entry.name, entry, *fcb});
  }
  if (program_entry_ && program_entry_->drive == state.drive &&
      DosPath(program_entry_->path.begin(), program_entry_->path.end() - 1) == state.directory) {
    const auto& name = program_entry_->path.back();
    bool shadowed = std::any_of(listed.value.begin(), listed.value.end(), [&](auto& e) { return e.name == name; });
    if (auto entry = shadowed ? std::nullopt : program_entry_listing())
      candidates.push_back({kRankName + name, std::move(*entry), *fcb_name(name)});
  }
  // The drive lists its entries in name order; only the program's own entry can stand out of it.
  const auto by_key = [](const Candidate& a, const Candidate& b) { return a.key < b.key; };
  if (!std::is_sorted(candidates.begin(), candidates.end(), by_key)) std::sort(candidates.begin(), candidates.end(), by_key);
  state.matches.clear();
  state.next = 0;
  for (auto& c : candidates) {
    if ((c.entry.attributes & kSearchableBits & ~state.search_attributes) != 0) continue;
    if (!fcb_match(state.pattern, c.fcb)) continue;
    state.matches.push_back(std::move(c.entry));
  }
  return DosError::none;
}


DosResult<DiskFree> DosFiles::disk_free(int drive) {
  int index = drive == kDefaultDrive ? current_drive_ : drive - 1;
  if (!slot(index)) return DosError::invalid_drive;
  if (auto error = check_medium(index, false); error != DosError::none) return error;
  return slot(index)->drive->disk_free();
}

DosResult<std::string> DosFiles::volume_label(int drive) const {
  int index = drive == kDefaultDrive ? current_drive_ : drive - 1;
  const auto* s = slot(index);
  if (!s) return DosError::invalid_drive;
  return s->config.label;
}

bool DosFiles::swap_medium(char letter) {
  auto* s = slot_by_letter(letter);
  if (!s || !s->removable || s->media.empty()) return false;
  s->medium = (s->medium + 1) % s->media.size();
  insert_medium(*s);
  return true;
}

bool DosFiles::eject_medium(char letter) {
  auto* s = slot_by_letter(letter);
  if (!s || !s->removable) return false;
  s->drive.reset();
  s->cwd.clear();
  ++s->medium_changes;
  return true;
}

bool DosFiles::set_write_protect(char letter, bool write_protected) {
  auto* s = slot_by_letter(letter);
  if (!s || !s->removable || s->protect.empty()) return false;
  s->protect[s->medium] = write_protected;
  return true;
}

std::optional<RemovableState> DosFiles::removable_state(char letter) {
  auto* s = slot_by_letter(letter);
  if (!s || !s->removable) return std::nullopt;
  RemovableState state;
  state.media = s->media.size();
  state.medium = s->medium;
  state.inserted = s->drive != nullptr;
  state.write_protected = !s->protect.empty() && s->protect[s->medium];
  return state;
}

}  // namespace platform

// Running programs and handing the machine to a child: the host side of DOS paths.
namespace platform {

DosResult<DosEntry> DosFiles::entry_of(std::string_view path) {
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.device) return device_entry(r);
  if (auto error = check_medium(r.drive, false); error != DosError::none) return error;
  if (is_program_entry(r)) {
    auto entry = program_entry_listing();
    if (!entry) return DosError::file_not_found;
    return std::move(*entry);
  }
  return slot(r.drive)->drive->stat(r.path);
}

std::optional<std::filesystem::path> DosFiles::host_path_of(std::string_view path) {
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok() || resolved.value.device) return std::nullopt;
  auto& r = resolved.value;
  if (check_medium(r.drive, false) != DosError::none) return std::nullopt;
  if (is_program_entry(r)) {
    if (program_entry_->dos_file) return std::nullopt;
    return program_entry_->host_file;
  }
  auto* s = slot(r.drive);
  auto* directory = dynamic_cast<DirectoryDrive*>(s->drive.get());
  if (!directory || !directory->stat(r.path).ok()) return std::nullopt;
  return directory->host_path_of(r.path);
}

std::optional<DosFiles::HostPlace> DosFiles::place_of_host(const std::filesystem::path& host) const {
  std::optional<HostPlace> place;
  std::size_t deepest = 0;
  for (int index = 0; index < kDriveCount; ++index) {
    const auto* s = slot(index);
    const auto* directory = s ? dynamic_cast<const DirectoryDrive*>(s->drive.get()) : nullptr;
    if (!directory) continue;
    auto path = directory->dos_path_of(host);
    const std::size_t depth = directory->root().native().size() + 1;
    if (!path || depth <= deepest) continue;
    deepest = depth;
    place = HostPlace{index, std::move(*path)};
  }
  return place;
}

std::optional<std::string> DosFiles::dos_path_of_host(const std::filesystem::path& host) const {
  auto place = place_of_host(host);
  if (!place) return std::nullopt;
  return std::string(1, static_cast<char>('A' + place->drive)) + ":" +
         directory_text(place->path, place->path.size());
}

std::vector<std::pair<char, std::filesystem::path>> DosFiles::directory_drive_roots() const {
  std::vector<std::pair<char, std::filesystem::path>> roots;
  for (int index = 0; index < kDriveCount; ++index) {
    const auto* s = slot(index);
    if (const auto* directory = s ? dynamic_cast<const DirectoryDrive*>(s->drive.get()) : nullptr)
      roots.emplace_back(static_cast<char>('A' + index), directory->root());
  }
  return roots;
}

HostPathAsDos dos_path_for_host_path(const DosFiles& files, std::string_view host_path) {
  const std::filesystem::path host(host_path);
  std::error_code error;
  if (!std::filesystem::exists(host, error)) return {{}, std::string(host_path) + ": no such file or directory"};
  if (auto dos = files.dos_path_of_host(host)) return {std::move(*dos), {}};
  std::string drives;
  for (const auto& [letter, root] : files.directory_drive_roots())
    drives += std::string(drives.empty() ? "" : ", ") + letter + ": is " + root.string();
  return {{}, std::string(host_path) + " lies outside every drive of the machine" +
                  (drives.empty() ? std::string(" (it has no directory drive)") : " (" + drives + ")")};
}

DosFiles::State DosFiles::state() const {
  State state;
  state.current_drive = current_drive_;
  for (int index = 0; index < kDriveCount; ++index) {
    const auto* s = slot(index);
    if (!s) continue;
    state.drives.push_back(DriveState{index, s->cwd, s->medium, s->drive != nullptr, s->protect});
  }
  return state;
}

void DosFiles::adopt_state(const State& state) {
  if (slot(state.current_drive)) current_drive_ = state.current_drive;
  for (const auto& d : state.drives) {
    auto* s = slot(d.drive);
    if (!s || d.protect.size() != s->protect.size() || d.medium >= std::max<std::size_t>(s->media.size(), 1)) continue;
    if (s->removable) {
      s->protect = d.protect;
      if (!d.inserted) {
        s->drive.reset();
        s->cwd.clear();
        continue;
      }
      if (d.medium != s->medium || !s->drive) {
        s->medium = d.medium;
        insert_medium(*s);
      }
    }
    if (!s->drive) continue;
    // A directory that went away meanwhile leaves the drive at its root.
    auto entry = d.cwd.empty() ? DosResult<DosEntry>(DosEntry{}) : s->drive->stat(d.cwd);
    s->cwd = entry.ok() && (d.cwd.empty() || (entry.value.attributes & dos_attribute::directory)) ? d.cwd : DosPath{};
  }
}

}  // namespace platform
