// The handle table and the services on handles: create, open, close, read, write, seek and
// the file times.
#include <algorithm>

#include "platform/dos_files_internal.hpp"
#include "platform/dos_time.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kOpenAccessMask = 0x07;

bool is_fully_qualified(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

}  // namespace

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

bool DosFiles::has_free_handle() const {
  return std::any_of(handles_.begin(), handles_.end(), [](auto& h) { return !h; });
}

DosFiles::Handle DosFiles::file_handle(std::unique_ptr<DriveFile> file, Resolved&& resolved,
                                       OpenAccess access, std::string_view path) {
  Handle handle{DeviceKind::file, std::move(file), resolved.drive, access};
  if (is_fully_qualified(path)) {
    handle.qualified_path = path;
    handle.resolved = std::move(resolved);
  }
  return handle;
}

DosResult<DosFiles::Resolved> DosFiles::resolve_opened(std::string_view path, std::uint16_t opened_as) {
  const auto* h = handle_at(opened_as);
  if (h && h->kind == DeviceKind::file && !h->qualified_path.empty() && h->qualified_path == path)
    return h->resolved;
  return resolve(path, PathUse::file);
}

DosResult<std::uint16_t> DosFiles::create(std::string_view path, std::uint8_t attributes) {
  auto resolved = resolve(path, PathUse::file);
  if (!resolved.ok()) return resolved.error;
  auto& r = resolved.value;
  if (r.device) return allocate(Handle{device_kind(*r.device)});
  if (r.path.empty()) return DosError::path_not_found;
  if (!has_free_handle()) return DosError::too_many_open_files;
  if (is_program_entry(r)) return DosError::access_denied;
  if (auto error = check_medium(r.drive, true); error != DosError::none) return error;
  auto file = drive_call(r.drive, true, [&] { return slot(r.drive)->drive->create(r.path, attributes); });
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
  if (!has_free_handle()) return DosError::too_many_open_files;
  bool write = access != OpenAccess::read;
  if (auto error = check_medium(r.drive, write); error != DosError::none) return error;
  if (is_program_entry(r)) {
    if (write) return DosError::access_denied;
    return open_program_file(access);
  }
  auto file = drive_call(r.drive, write, [&] { return slot(r.drive)->drive->open(r.path, access); });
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
  if (!has_free_handle()) return DosError::too_many_open_files;
  // Open and create ask the same of the medium; nothing can change it between the two.
  if (auto error = check_medium(r.drive, true); error != DosError::none) return error;
  if (is_program_entry(r)) return DosError::access_denied;
  auto opened =
      drive_call(r.drive, true, [&] { return slot(r.drive)->drive->open_or_create(r.path, attributes); });
  if (!opened.ok()) return opened.error;
  auto handle =
      allocate(file_handle(std::move(opened.value.file), std::move(r), OpenAccess::read_write, path));
  if (!handle.ok()) return handle.error;
  return OpenedHandle{handle.value, opened.value.created};
}

DosError DosFiles::close(std::uint16_t handle) {
  auto* h = handle_at(handle);
  if (!h) return DosError::invalid_handle;
  DosError error = DosError::none;
  // The drive stores what it keeps of the file; the handle is free even when that fails.
  if (h->kind == DeviceKind::file && h->file)
    error = drive_call(h->drive, true, [&] { return h->file->close(); });
  handles_[handle].reset();
  return error;
}

DosResult<std::uint32_t> DosFiles::read(std::uint16_t handle, std::span<std::uint8_t> out) {
  auto* h = handle_at(handle);
  if (!h) return DosError::invalid_handle;
  if (h->access == OpenAccess::write) return DosError::access_denied;
  if (h->kind != DeviceKind::file) return read_device(h->kind, out);
  if (h->drive >= 0) {
    if (auto error = check_medium(h->drive, false); error != DosError::none) return error;
  }
  auto n = drive_call(h->drive, false, [&] { return h->file->read_at(h->position, out); });
  if (n.ok()) h->position += n.value;
  return n;
}

DosResult<std::uint32_t> DosFiles::write(std::uint16_t handle, std::span<const std::uint8_t> in) {
  auto* h = handle_at(handle);
  if (!h) return DosError::invalid_handle;
  if (h->access == OpenAccess::read) return DosError::access_denied;
  if (h->kind != DeviceKind::file) return write_device(h->kind, in);
  if (h->drive >= 0) {
    if (auto error = check_medium(h->drive, true); error != DosError::none) return error;
  }
  if (in.empty()) {
    if (auto error = drive_call(h->drive, true, [&] { return h->file->resize(h->position); });
        error != DosError::none)
      return error;
    return 0u;
  }
  auto n = drive_call(h->drive, true, [&] { return h->file->write_at(h->position, in); });
  if (n.ok()) h->position += n.value;
  return n;
}

DosResult<std::uint32_t> DosFiles::seek(std::uint16_t handle, std::int32_t offset, SeekOrigin origin) {
  auto* h = handle_at(handle);
  if (!h) return DosError::invalid_handle;
  if (h->kind != DeviceKind::file) return 0u;
  std::int64_t base = 0;
  switch (origin) {
    case SeekOrigin::start:
      break;
    case SeekOrigin::current:
      base = h->position;
      break;
    case SeekOrigin::end: {
      auto size = h->file->size();
      if (!size.ok()) return size.error;
      base = size.value;
      break;
    }
    default:
      return DosError::invalid_function;
  }
  std::int64_t target = base + offset;
  if (target < 0 || target > static_cast<std::int64_t>(UINT32_MAX)) return DosError::seek_error;
  h->position = static_cast<std::uint32_t>(target);
  return h->position;
}

DosResult<DosTimestamp> DosFiles::get_file_time(std::uint16_t handle) {
  auto* h = handle_at(handle);
  if (!h) return DosError::invalid_handle;
  if (h->kind != DeviceKind::file) return dos_timestamp_now();  // a device answers with the clock
  if (h->drive >= 0) {
    if (auto error = check_medium(h->drive, false); error != DosError::none) return error;
  }
  return h->file->stamp();
}

DosError DosFiles::set_file_time(std::uint16_t handle, std::uint16_t date, std::uint16_t time) {
  auto* h = handle_at(handle);
  if (!h) return DosError::invalid_handle;
  if (h->kind != DeviceKind::file) return DosError::none;  // a device keeps no time
  if (h->drive < 0) return DosError::access_denied;        // the program's own file
  if (auto error = check_medium(h->drive, true); error != DosError::none) return error;
  return drive_call(h->drive, true, [&] { return h->file->set_stamp(DosTimestamp{date, time}); });
}

}  // namespace platform
