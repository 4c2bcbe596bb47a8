#include "platform/image_disk.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Written bytes after which the host is asked to start writing them to its disk: a flush waits
// until every one is there, and writing started early overlaps the transfers that follow.
// Large enough that the host writes long runs.
constexpr std::uint64_t kWritebackStartBytes = 1 << 20;

struct ExtensionRow {
  const char* extension;
  ImageFormat format;
};
constexpr ExtensionRow kExtensions[] = {
    {".hdm", ImageFormat::raw}, {".img", ImageFormat::raw}, {".ima", ImageFormat::raw},
    {".fdi", ImageFormat::fdi}, {".d88", ImageFormat::d88}, {".d98", ImageFormat::d88},
    {".88d", ImageFormat::d88}, {".hdi", ImageFormat::hdi}, {".nhd", ImageFormat::nhd},
};

constexpr const char* kFormatNames[] = {"raw", "fdi", "hdi", "nhd", "d88"};
static_assert(std::size(kFormatNames) == static_cast<std::size_t>(ImageFormat::d88) + 1);

std::string lower_extension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

const char* const kImageExtensionsText = ".hdm, .img, .ima, .fdi, .d88, .d98, .88d, .hdi or .nhd";

DiskImageError::DiskImageError(const std::filesystem::path& file, const std::string& reason)
    : std::runtime_error("disk image " + file.string() + ": " + reason) {}

const char* image_format_name(ImageFormat format) { return kFormatNames[static_cast<std::size_t>(format)]; }

std::optional<ImageFormat> image_format_of(const std::filesystem::path& file) {
  const std::string ext = lower_extension(file);
  for (const auto& row : kExtensions)
    if (ext == row.extension) return row.format;
  return std::nullopt;
}

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t offset) {
  return static_cast<std::uint16_t>(b[offset] | b[offset + 1] << 8);
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t offset) {
  return static_cast<std::uint32_t>(b[offset]) | static_cast<std::uint32_t>(b[offset + 1]) << 8 |
         static_cast<std::uint32_t>(b[offset + 2]) << 16 | static_cast<std::uint32_t>(b[offset + 3]) << 24;
}

HostFile::Opening HostFile::open(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  const bool writable = static_cast<bool>(fd);
  if (!fd && (errno == EACCES || errno == EROFS || errno == EPERM))
    fd = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {nullptr, std::strerror(errno)};
  struct ::stat st {};
  if (::fstat(fd.get(), &st) != 0) return {nullptr, std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return {nullptr, "not a regular file"};
  std::unique_ptr<HostFile> host(new HostFile);
  host->fd_ = std::move(fd);
  host->device_ = static_cast<std::uint64_t>(st.st_dev);
  host->inode_ = static_cast<std::uint64_t>(st.st_ino);
  host->writable_ = writable;
  return {std::move(host), {}};
}

std::uint64_t HostFile::size_bytes() const {
  struct ::stat st {};
  if (::fstat(fd_.get(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool HostFile::is_at(const std::filesystem::path& file) const {
  struct ::stat st {};
  return ::stat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device_ &&
         static_cast<std::uint64_t>(st.st_ino) == inode_;
}

std::optional<std::size_t> HostFile::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n =
        ::pread(fd_.get(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool HostFile::write(std::uint64_t offset, std::span<const std::uint8_t> in) {
  std::size_t done = 0;
  written_ = true;
  while (done < in.size()) {
    const ssize_t n =
        ::pwrite(fd_.get(), in.data() + done, in.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  start_writeback(done);
  return true;
}

bool HostFile::write_pieces(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) {
  written_ = true;
  std::array<struct ::iovec, IOV_MAX> vectors{};
  std::size_t next = 0;  // the first piece not yet wholly written
  std::size_t into = 0;  // bytes of pieces[next] written already
  std::uint64_t done = 0;
  for (;;) {
    while (next < pieces.size() && pieces[next].size() == into) ++next, into = 0;
    if (next == pieces.size()) break;
    std::size_t count = 0;
    for (std::size_t i = next; i < pieces.size() && count < vectors.size(); ++i, ++count) {
      const std::size_t skip = i == next ? into : 0;
      vectors[count].iov_base = const_cast<std::uint8_t*>(pieces[i].data() + skip);
      vectors[count].iov_len = pieces[i].size() - skip;
    }
    const ssize_t n =
        ::pwritev(fd_.get(), vectors.data(), static_cast<int>(count), static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
    // Step over what the host took: whole pieces, then part of one.
    auto left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - into) {
      left -= pieces[next].size() - into;
      ++next;
      into = 0;
    }
    into += left;
  }
  start_writeback(done);
  return true;
}

void HostFile::start_writeback(std::uint64_t written_bytes) {
  writeback_pending_bytes_ += written_bytes;
  if (writeback_pending_bytes_ < kWritebackStartBytes) return;
  writeback_pending_bytes_ = 0;
  // Only a request to start: nothing waits here, and a host that refuses does it all at the flush.
  ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

void HostFile::flush() {
  if (!written_) return;
  // A host that cannot make the data durable still holds it in its page cache, which is all
  // a later read needs; the machine has no way to report a failed flush.
  if (::fdatasync(fd_.get()) == 0) written_ = false;
}

DiskOpening open_disks(HostFile& file, ImageFormat format) {
  switch (format) {
    case ImageFormat::raw:
      return open_raw_disk(file);
    case ImageFormat::fdi:
      return open_fdi_disk(file);
    case ImageFormat::hdi:
      return open_hdi_disk(file);
    case ImageFormat::nhd:
      return open_nhd_disk(file);
    case ImageFormat::d88:
      return open_d88_disks(file);
  }
  return {{}, "unknown image format"};
}

}  // namespace platform
