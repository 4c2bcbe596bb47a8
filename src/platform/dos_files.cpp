// The DOS services: their drives, and the services that act on the entry a path names. The
// other services have files of their own (dos_files_internal.hpp lists them).
#include "platform/dos_files.hpp"

#include <filesystem>

#include "platform/dos_files_internal.hpp"

namespace platform {

DosFiles::DosFiles(const MachineProfile& profile, ConsoleDevice& console, Vectors& vectors,
                   const std::filesystem::path& host_cwd, ProgramFile program)
    : console_(console), vectors_(vectors), dos_version_(profile.dos_version) {
  for (const auto& [letter, config] : profile.drives) add_drive(letter, config);
  open_standard_handles();
  current_drive_ = profile.current_drive - 'A';
  start_in_host_directory(host_cwd);
  show_program_file(profile, program);
}

DosFiles::~DosFiles() = default;

void DosFiles::add_drive(char letter, const DriveConfig& config) {
  const int index = letter - 'A';
  if (!is_drive_number(index)) return;
  auto drive_slot = std::make_unique<DriveSlot>();
  drive_slot->config = config;
  drive_slot->removable = is_removable(config.kind);
  std::vector<std::filesystem::path> listed;
  if (!config.media.empty())
    listed = config.media;
  else if (config.image)
    listed = {*config.image};
  else if (config.path)
    listed = {*config.path};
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
      refuse_shared_volume(*volume, config.read_only);
      drive_slot->media.push_back(medium);
      drive_slot->images.push_back(std::move(volume));
    }
  }
  drive_slot->protect.assign(drive_slot->media.size(), config.read_only);
  insert_medium(*drive_slot, MediumLook::just_opened);
  drives_[static_cast<std::size_t>(index)] = std::move(drive_slot);
}

void DosFiles::open_standard_handles() {
  handles_[kStdinHandle] = std::make_unique<Handle>(Handle{DeviceKind::console});
  handles_[kStdoutHandle] = std::make_unique<Handle>(Handle{DeviceKind::console});
  handles_[kStderrHandle] = std::make_unique<Handle>(Handle{DeviceKind::console});
  handles_[kAuxHandle] = std::make_unique<Handle>(Handle{DeviceKind::aux});
  handles_[kPrinterHandle] = std::make_unique<Handle>(Handle{DeviceKind::printer});
}

// The host's current directory, when a drive holds it, makes that drive and directory current.
void DosFiles::start_in_host_directory(const std::filesystem::path& host_cwd) {
  auto place = place_of_host(host_cwd);
  if (!place) return;
  current_drive_ = place->drive;
  slot(place->drive)->cwd =
      directory_text(place->path, place->path.size()).size() <= kMaxDirectoryPath ? place->path : DosPath{};
}

int DosFiles::select_drive(int drive) {
  if (slot(drive)) current_drive_ = drive;
  return kDriveCount;
}

bool DosFiles::drive_exists(int drive) const { return slot(drive) != nullptr; }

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
  auto entry = drive_call(r.drive, false, [&] { return slot(r.drive)->drive->stat(r.path); });
  if (!entry.ok() && (critical_code(entry.error) || entry.error == DosError::fail_on_int24))
    return entry.error;
  if (!entry.ok() || (entry.value.attributes & dos_attribute::directory) == 0)
    return DosError::path_not_found;
  slot(r.drive)->cwd = r.path;
  return DosError::none;
}

DosError DosFiles::make_directory(std::string_view path) {
  auto resolved = resolve(path, PathUse::directory);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.path.empty() || dos_device(r.path.back()) || is_program_entry(r)) return DosError::access_denied;
  if (auto error = check_medium(r.drive, true); error != DosError::none) return error;
  return drive_call(r.drive, true, [&] { return slot(r.drive)->drive->make_directory(r.path); });
}

DosError DosFiles::remove_directory(std::string_view path) {
  auto resolved = resolve(path, PathUse::directory);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.path == slot(r.drive)->cwd) return DosError::remove_current_directory;
  if (auto error = check_medium(r.drive, true); error != DosError::none) return error;
  return drive_call(r.drive, true, [&] { return slot(r.drive)->drive->remove_directory(r.path); });
}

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
  return drive_call(r.drive, false, [&] { return slot(r.drive)->drive->stat(r.path); });
}

DosError DosFiles::remove(std::string_view path) {
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.device || is_program_entry(r)) return DosError::access_denied;
  if (r.path.empty()) return DosError::file_not_found;
  if (auto error = check_medium(r.drive, true); error != DosError::none) return error;
  return drive_call(r.drive, true, [&] { return slot(r.drive)->drive->remove(r.path); });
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
  return drive_call(r.drive, false, [&] { return slot(r.drive)->drive->attributes(r.path); });
}

DosResult<std::uint8_t> DosFiles::get_attributes(std::string_view path, std::uint16_t opened_as) {
  const auto holds_file_of = [this, opened_as](int drive) {
    const auto* h = handle_at(opened_as);
    return h && h->kind == DeviceKind::file && h->drive == drive;
  };
  auto resolved = resolve_opened(path, opened_as);
  if (!resolved.ok() || !holds_file_of(resolved.value.drive) || resolved.value.device)
    return get_attributes(path);
  auto& r = resolved.value;
  if (r.path.empty()) return DosError::file_not_found;
  if (auto error = check_medium(r.drive, false); error != DosError::none) return error;
  if (is_program_entry(r)) return dos_attribute::read_only;
  // A medium put in since the file was opened (during a prompt, say) is asked by the path.
  const auto* h = handle_at(opened_as);
  if (!holds_file_of(r.drive) || slot(r.drive)->medium_changes != h->medium_changes)
    return drive_call(r.drive, false, [&] { return slot(r.drive)->drive->attributes(r.path); });
  return h->file->attributes();
}

DosError DosFiles::set_attributes(std::string_view path, std::uint8_t attributes) {
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.device || is_program_entry(r)) return DosError::access_denied;
  if (r.path.empty()) return DosError::file_not_found;
  if (auto error = check_medium(r.drive, true); error != DosError::none) return error;
  return drive_call(r.drive, true, [&] { return slot(r.drive)->drive->set_attributes(r.path, attributes); });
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
  return drive_call(s.drive, true, [&] {
    auto& drive = *slot(s.drive)->drive;
    return over_target ? drive.replace(s.path, t.path) : drive.rename(s.path, t.path);
  });
}

DosResult<DiskFree> DosFiles::disk_free(int drive) {
  int index = drive == kDefaultDrive ? current_drive_ : drive - 1;
  if (!slot(index)) return DosError::invalid_drive;
  if (auto error = check_medium(index, false); error != DosError::none) return error;
  return drive_call(index, false, [&] { return slot(index)->drive->disk_free(); });
}

DosResult<std::string> DosFiles::volume_label(int drive) const {
  int index = drive == kDefaultDrive ? current_drive_ : drive - 1;
  const auto* s = slot(index);
  if (!s) return DosError::invalid_drive;
  return label_of(*s);
}

}  // namespace platform
