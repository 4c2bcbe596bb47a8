#include "platform/image_disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/image_lock.hpp"

namespace platform {
namespace {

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
  // The lock first: a journal beside the file is then this program's to deal with, never that
  // of another one still writing it.
  const ImageLock lock = lock_image_file(fd.get());
  if (!lock.refusal.empty()) return {nullptr, lock.refusal};
  if (auto refusal = platform::recover_journal(file, fd.get(), writable)) return {nullptr, *refusal};
  std::unique_ptr<HostFile> host(new HostFile);
  host->path_ = file;
  host->fd_ = std::move(fd);
  host->lock_fd_ = lock.holder;  // the file's own descriptor (moved above) or a handed-over one
  host->device_ = static_cast<std::uint64_t>(st.st_dev);
  host->inode_ = static_cast<std::uint64_t>(st.st_ino);
  host->writable_ = writable;
  if (writable) host->journal_ = std::make_unique<ImageJournal>(file, host->fd_.get());
  return {std::move(host), {}};
}

HostFile::~HostFile() {
  // A program that lets go of the file commits what it wrote; a failure leaves the journal,
  // which the next open replays when it is complete and discards when it is not.
  if (journal_) static_cast<void>(journal_->commit());
}

std::uint64_t HostFile::size_bytes() const {
  struct ::stat st {};
  if (::fstat(fd_.get(), &st) != 0) return 0;
  const auto file_bytes = static_cast<std::uint64_t>(st.st_size);
  return journal_ ? std::max(file_bytes, journal_->end_bytes()) : file_bytes;
}

bool HostFile::is_at(const std::filesystem::path& file) const {
  struct ::stat st {};
  return ::stat(file.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device_ &&
         static_cast<std::uint64_t>(st.st_ino) == inode_;
}

std::optional<std::size_t> HostFile::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Bytes that the writes kept aside cover wholly need nothing of the file (a read back of
  // what was just written).
  if (journal_ && journal_->covers(offset, out.size())) {
    if (!journal_->overlay(offset, out)) return std::nullopt;
    return out.size();
  }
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
  if (!journal_) return got;
  // Writes kept aside past the file's end make it longer, as they will at the commit.
  const std::uint64_t kept_end = journal_->end_bytes();
  if (kept_end > offset + got) {
    const auto longer = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), kept_end - offset));
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got),
              out.begin() + static_cast<std::ptrdiff_t>(longer), 0);
    got = longer;
  }
  if (!journal_->overlay(offset, out.first(got))) return std::nullopt;
  return got;
}

bool HostFile::write(std::uint64_t offset, std::span<const std::uint8_t> in) {
  const std::span<const std::uint8_t> pieces[] = {in};
  return write_pieces(offset, pieces);
}

bool HostFile::write_pieces(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) {
  return journal_ && journal_->append(offset, pieces);
}

std::optional<std::string> HostFile::commit() {
  if (!journal_) return std::nullopt;
  return journal_->commit();
}

std::optional<std::string> HostFile::recover_journal() {
  if (journal_ && journal_->pending()) return std::nullopt;
  return platform::recover_journal(path_, fd_.get(), writable_);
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
