#include "platform/host_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_time.hpp"
#include "platform/host_attributes.hpp"

namespace platform {
namespace {

class HostFile final : public DriveFile {
 public:
  HostFile(UniqueFd fd, std::shared_ptr<SpaceBudget> budget)
      : fd_(std::move(fd)), budget_(std::move(budget)) {}

  DosResult<std::uint32_t> read_at(std::uint32_t offset, std::span<std::uint8_t> out) override {
    std::uint32_t done = 0;
    while (done < out.size()) {
      auto n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset) + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return done > 0 ? DosResult<std::uint32_t>(done) : DosError::access_denied;
      if (n == 0) break;
      done += static_cast<std::uint32_t>(n);
    }
    return done;
  }

  DosResult<std::uint32_t> write_at(std::uint32_t offset, std::span<const std::uint8_t> in) override {
    auto current = budgeted_size();
    if (!current.ok()) return current.error;
    // A file ends at the largest DOS size as it ends on a full disk: what lies beyond is not
    // stored.
    std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), kMaxDosFileBytes - offset));
    std::uint64_t end = std::uint64_t{offset} + count;
    std::uint64_t growth = end > current.value ? end - current.value : 0;
    if (budget_ && growth > budget_->free_bytes) {
      // A full disk: the bytes that fit are stored, the rest are not.
      std::uint64_t short_by = growth - budget_->free_bytes;
      count = short_by >= count ? 0 : count - static_cast<std::size_t>(short_by);
    }
    std::size_t done = 0;
    while (done < count) {
      auto n = ::pwrite(fd_.get(), in.data() + done, count - done, static_cast<off_t>(offset) + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the host disk is full: DOS reports the bytes stored
      done += static_cast<std::size_t>(n);
    }
    if (done == 0 && count > 0) {
      if (errno != ENOSPC && errno != EDQUOT) return DosError::access_denied;
    }
    charge(current.value, std::uint64_t{offset} + done);
    return static_cast<std::uint32_t>(done);
  }

  DosError resize(std::uint32_t size_bytes) override {
    auto current = budgeted_size();
    if (!current.ok()) return current.error;
    std::uint64_t target = size_bytes;
    if (budget_ && target > current.value) target = std::min(target, current.value + budget_->free_bytes);
    if (::ftruncate(fd_.get(), static_cast<off_t>(target)) != 0) return DosError::access_denied;
    charge(current.value, target);
    if (budget_ && target < current.value) budget_->free_bytes += current.value - target;
    return DosError::none;
  }

  // A file that the host made 4 GiB or larger while it was open has no DOS size.
  DosResult<std::uint32_t> size() override {
    struct ::stat st {};
    if (::fstat(fd_.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kMaxDosFileBytes)
      return DosError::access_denied;
    return static_cast<std::uint32_t>(st.st_size);
  }

  DosResult<DosTimestamp> stamp() override {
    struct ::stat st {};
    if (::fstat(fd_.get(), &st) != 0) return DosError::access_denied;
    return dos_timestamp(st.st_mtim);
  }

  DosResult<std::uint8_t> attributes() override {
    struct ::stat st {};
    if (::fstat(fd_.get(), &st) != 0) return DosError::access_denied;
    return static_cast<std::uint8_t>(read_xattr_bits(fd_.get()) |
                                     (is_read_only(st) ? dos_attribute::read_only : 0));
  }

  DosError set_stamp(DosTimestamp stamp) override {
    struct ::timespec times[2] = {{0, UTIME_OMIT}, host_time(stamp)};
    if (::futimens(fd_.get(), times) != 0) return DosError::access_denied;
    return DosError::none;
  }

 private:
  // The size the budget is charged from; a drive without a budget needs none.
  DosResult<std::uint32_t> budgeted_size() { return budget_ ? size() : DosResult<std::uint32_t>(0u); }

  // Takes the growth from old to new size out of the budget.
  void charge(std::uint64_t old_size, std::uint64_t new_size) {
    if (budget_ && new_size > old_size)
      budget_->free_bytes -= std::min(budget_->free_bytes, new_size - old_size);
  }

  UniqueFd fd_;
  std::shared_ptr<SpaceBudget> budget_;
};

}  // namespace

bool is_visible(const struct ::stat& st) {
  return S_ISDIR(st.st_mode) ||
         (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxDosFileBytes);
}

std::unique_ptr<DriveFile> make_host_file(UniqueFd fd, std::shared_ptr<SpaceBudget> budget) {
  return std::make_unique<HostFile>(std::move(fd), std::move(budget));
}

DosResult<std::unique_ptr<DriveFile>> open_host_file_for_reading(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct ::stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !is_visible(st) || S_ISDIR(st.st_mode))
    return DosError::file_not_found;
  return make_host_file(std::move(fd), nullptr);
}

}  // namespace platform
