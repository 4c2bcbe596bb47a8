#include "platform/host_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_time.hpp"
#include "platform/host_attributes.hpp"
#include "platform/host_file.hpp"

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Permissions of a new file or directory before the umask, as a copy program gives them.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewDirectoryMode = 0777;

}  // namespace

HostResult<HostEntry> host_entry(const std::filesystem::path& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return HostEntry{};
    return last_error();
  }
  HostEntry entry;
  entry.kind = S_ISREG(st.st_mode)   ? HostEntryKind::file
               : S_ISDIR(st.st_mode) ? HostEntryKind::directory
                                     : HostEntryKind::other;
  entry.size_bytes = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  entry.read_only = is_read_only(st);
  return entry;
}

HostResult<std::vector<std::string>> host_directory_names(const std::filesystem::path& directory) {
  DIR* stream = ::opendir(directory.c_str());
  if (stream == nullptr) return last_error();
  std::vector<std::string> names;
  errno = 0;
  while (const ::dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int read_errno = errno;
  ::closedir(stream);
  if (read_errno != 0) return std::error_code(read_errno, std::generic_category());
  std::sort(names.begin(), names.end());
  return names;
}

std::error_code make_host_directory(const std::filesystem::path& directory) {
  if (::mkdir(directory.c_str(), kNewDirectoryMode) == 0) return {};
  const std::error_code error = last_error();
  struct ::stat st {};
  if (error.value() == EEXIST && ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return error;
}

HostResult<std::uint8_t> host_directory_bits(const std::filesystem::path& directory) {
  const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  return read_xattr_bits(fd.get());
}

std::error_code set_host_directory_bits(const std::filesystem::path& directory, std::uint8_t attributes) {
  const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  if (write_xattr_bits(fd.get(), attributes) != DosError::none) return last_error();
  return {};
}

std::error_code remove_host_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0) return last_error();
  return {};
}

HostResult<std::unique_ptr<DriveFile>> open_host_file(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return last_error();
  struct ::stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::error_code(EISDIR, std::generic_category());
  if (!S_ISREG(st.st_mode)) return std::error_code(EINVAL, std::generic_category());
  if (!is_visible(st)) return std::error_code(EFBIG, std::generic_category());
  return make_host_file(std::move(fd), nullptr);
}

HostResult<HostFileWriter> HostFileWriter::create(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode));
  if (!fd) return last_error();
  return HostFileWriter(std::move(fd));
}

std::error_code HostFileWriter::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code HostFileWriter::finish(DosTimestamp stamp, std::uint8_t attributes) {
  const struct ::timespec times[2] = {{0, UTIME_OMIT}, host_time(stamp)};
  if (::futimens(fd_.get(), times) != 0) return last_error();
  struct ::stat st {};
  if (::fstat(fd_.get(), &st) != 0) return last_error();
  // The extended attribute first: the host lets only a writer of the file set one.
  const bool bits_kept = write_xattr_bits(fd_.get(), attributes) == DosError::none;
  const std::error_code bits_error = bits_kept ? std::error_code() : last_error();
  if (set_read_only(fd_.get(), st, (attributes & dos_attribute::read_only) != 0) != DosError::none)
    return last_error();
  return bits_error;
}

std::error_code HostFileWriter::close() {
  if (::close(fd_.release()) != 0) return last_error();
  return {};
}

}  // namespace platform
