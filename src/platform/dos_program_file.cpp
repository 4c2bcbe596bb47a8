// The running program's own file as DOS sees it: at its DOS path on a drive that holds it, or
// as an entry of the layer's own in a drive's root.
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "platform/dos_files_internal.hpp"
#include "platform/dos_time.hpp"
#include "platform/host_file.hpp"

namespace platform {
namespace {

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

}  // namespace

void DosFiles::show_program_file(const MachineProfile& profile, const ProgramFile& program) {
  if (profile.program) return show_program_at(profile, program);
  // A program with a DOS file of the layer's own is never shown as its host file, even where
  // a drive holds that.
  if (!program.host_file.empty() && !program.dos_file) {
    for (int index = 0; index < kDriveCount; ++index) {
      auto* s = slot(index);
      if (!s || !s->drive) continue;
      if (auto path = s->drive->dos_path_of(program.host_file); path && !path->empty()) {
        program_path_ = qualified_text(index, *path);
        return;
      }
    }
  }
  auto name = make_dos_name(program.dos_name);
  if (!name) throw std::invalid_argument("the program's DOS name is not an 8.3 name: " + program.dos_name);
  program_entry_ = ProgramEntry{current_drive_, DosPath{*name}, program.host_file, program.dos_file};
  program_path_ = qualified_text(current_drive_, program_entry_->path);
}

void DosFiles::show_program_at(const MachineProfile& profile, const ProgramFile& program) {
  auto resolved = resolve(*profile.program, PathUse::file);
  if (!resolved.ok() || resolved.value.path.empty() || resolved.value.device)
    throw ProfileError(profile.source.string(), "program", "not the DOS path of a file");
  auto& r = resolved.value;
  program_path_ = qualified_text(r.drive, r.path);
  auto* s = slot(r.drive);
  if (!s->drive || !s->drive->stat(r.path).ok())
    program_entry_ = ProgramEntry{r.drive, r.path, program.host_file, program.dos_file};
}

std::optional<DosEntry> DosFiles::program_entry_listing() const {
  const std::string& name = program_entry_->path.back();
  if (const auto& own = program_entry_->dos_file)
    return DosEntry{name, dos_attribute::read_only, own->stamp,
                    static_cast<std::uint32_t>(own->bytes.size())};
  struct ::stat st {};
  if (::stat(program_entry_->host_file.c_str(), &st) != 0) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxDosFileBytes) return std::nullopt;
  return DosEntry{name, dos_attribute::read_only, dos_timestamp(st.st_mtim),
                  static_cast<std::uint32_t>(st.st_size)};
}

bool DosFiles::is_program_entry(const Resolved& resolved) {
  if (!program_entry_ || program_entry_->drive != resolved.drive || program_entry_->path != resolved.path)
    return false;
  auto* s = slot(resolved.drive);
  return !s->drive || !s->drive->stat(resolved.path).ok();  // a real file of that name comes first
}

DosResult<std::uint16_t> DosFiles::open_program_file(OpenAccess access) {
  if (const auto& own = program_entry_->dos_file)
    return allocate(Handle{DeviceKind::file, std::make_unique<BuiltInDriveFile>(*own), -1, access});
  auto file = open_host_file_for_reading(program_entry_->host_file);
  if (!file.ok()) return file.error;
  return allocate(Handle{DeviceKind::file, std::move(file.value), -1, access});
}

}  // namespace platform
