// The host side of DOS paths: the host file behind a DOS path, for running a program there,
// and the DOS path of a host file, for a user who names one.
#include <system_error>

#include "platform/dos_files_internal.hpp"

namespace platform {

std::optional<std::filesystem::path> DosFiles::host_path_of(std::string_view path) {
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok() || resolved.value.device) return std::nullopt;
  auto& r = resolved.value;
  if (check_medium(r.drive, false) != DosError::none) return std::nullopt;
  if (is_program_entry(r)) {
    if (program_entry_->dos_file) return std::nullopt;
    return program_entry_->host_file;
  }
  auto& drive = *slot(r.drive)->drive;
  if (!drive.stat(r.path).ok()) return std::nullopt;
  return drive.host_path_of(r.path);
}

bool DosFiles::on_drive_without_host_files(std::string_view path) {
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok() || resolved.value.device || is_program_entry(resolved.value)) return false;
  const auto* s = slot(resolved.value.drive);
  return s && s->drive && !s->drive->host_root();
}

std::optional<DosFiles::HostPlace> DosFiles::place_of_host(const std::filesystem::path& host) const {
  std::optional<HostPlace> place;
  std::size_t deepest = 0;
  for (int index = 0; index < kDriveCount; ++index) {
    const auto* s = slot(index);
    if (!s || !s->drive) continue;
    const auto root = s->drive->host_root();
    if (!root) continue;
    auto path = s->drive->dos_path_of(host);
    const std::size_t depth = root->native().size() + 1;
    if (!path || depth <= deepest) continue;
    deepest = depth;
    place = HostPlace{index, std::move(*path)};
  }
  return place;
}

std::optional<std::string> DosFiles::dos_path_of_host(const std::filesystem::path& host) const {
  auto place = place_of_host(host);
  if (!place) return std::nullopt;
  return qualified_text(place->drive, place->path);
}

std::vector<std::pair<char, std::filesystem::path>> DosFiles::directory_drive_roots() const {
  std::vector<std::pair<char, std::filesystem::path>> roots;
  for (int index = 0; index < kDriveCount; ++index) {
    const auto* s = slot(index);
    if (auto root = s && s->drive ? s->drive->host_root() : std::nullopt)
      roots.emplace_back(static_cast<char>('A' + index), std::move(*root));
  }
  return roots;
}

HostPathAsDos dos_path_for_host_path(const DosFiles& files, std::string_view host_path) {
  const std::filesystem::path host(host_path);
  std::error_code error;
  if (!std::filesystem::exists(host, error))
    return {{}, std::string(host_path) + ": no such file or directory"};
  if (auto dos = files.dos_path_of_host(host)) return {std::move(*dos), {}};
  std::string drives;
  for (const auto& [letter, root] : files.directory_drive_roots())
    drives += std::string(drives.empty() ? "" : ", ") + letter + ": is " + root.string();
  return {{},
          std::string(host_path) + " lies outside every drive of the machine" +
              (drives.empty() ? std::string(" (it has no directory drive)") : " (" + drives + ")")};
}

}  // namespace platform
