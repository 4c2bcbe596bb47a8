#include "platform/host_attributes.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

constexpr const char* kDosAttribXattr = "user.DOSATTRIB";
constexpr std::size_t kXattrValueBytes = 32;  // "0xNN" and room for a longer foreign value
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kWriteBits = 0222;

// The /proc path through which a path-based call reaches exactly the inode an fd holds, so
// that nothing is resolved by name again.
std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// getxattrat (Linux 6.13), which the C library does not wrap yet: its number in the system call
// table these architectures share (none elsewhere), and its argument block.
#if defined(__x86_64__) || defined(__aarch64__) || defined(__riscv)
constexpr long kGetxattratCall = 464;
#else
constexpr long kGetxattratCall = -1;
#endif
struct XattrArguments {
  std::uint64_t value = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
};

// The attribute's value on the entry a directory holds under a name (a link itself, never its
// target), as getxattr answers. getxattrat looks the name up in the directory alone; on a host
// without it, or whose system call filter refuses it, the directory's /proc path does the same
// at twice the cost.
ssize_t read_entry_xattr(int dir_fd, const std::string& host_name, char* value, std::size_t size) {
  static bool getxattrat_works = kGetxattratCall >= 0;
  if (getxattrat_works) {
    XattrArguments arguments{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
    const long n = ::syscall(kGetxattratCall, dir_fd, host_name.c_str(), AT_SYMLINK_NOFOLLOW, kDosAttribXattr,
                             &arguments, sizeof arguments);
    if (n >= 0 || (errno != ENOSYS && errno != EPERM)) return n;
    getxattrat_works = false;
  }
  const std::string path = proc_path(dir_fd) + "/" + host_name;
  return ::lgetxattr(path.c_str(), kDosAttribXattr, value, size);
}

// The hidden, system and archive bits of an attribute value of n bytes (getxattr's answer);
// none when the file system keeps no extended attributes or the value is not the text form.
std::uint8_t xattr_bits(char* value, ssize_t n) {
  if (n <= 2 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return 0;
  value[n] = '\0';
  char* end = nullptr;
  auto bits = std::strtoul(value + 2, &end, 16);
  if (end == value + 2) return 0;
  return static_cast<std::uint8_t>(bits) & kXattrBits;
}

}  // namespace

std::uint8_t read_xattr_bits(int dir_fd, const std::string& host_name) {
  char value[kXattrValueBytes] = {};
  return xattr_bits(value, read_entry_xattr(dir_fd, host_name, value, sizeof value - 1));
}

std::uint8_t read_xattr_bits(int fd) {
  char value[kXattrValueBytes] = {};
  return xattr_bits(value, ::fgetxattr(fd, kDosAttribXattr, value, sizeof value - 1));
}

DosError write_xattr_bits(int entry_fd, std::uint8_t bits) {
  auto path = proc_path(entry_fd);
  bits &= kXattrBits;
  if (bits == 0) {
    if (::removexattr(path.c_str(), kDosAttribXattr) == 0 || errno == ENODATA || errno == ENOTSUP)
      return DosError::none;
    return DosError::access_denied;
  }
  char value[8];
  std::snprintf(value, sizeof value, "0x%02x", bits);
  if (::setxattr(path.c_str(), kDosAttribXattr, value, std::char_traits<char>::length(value), 0) != 0)
    return DosError::access_denied;
  return DosError::none;
}

bool is_read_only(const struct ::stat& st) { return (st.st_mode & S_IWUSR) == 0; }

DosError set_read_only(int entry_fd, const struct ::stat& st, bool read_only) {
  mode_t mode = st.st_mode & kPermissionBits;
  mode = read_only ? (mode & ~kWriteBits) : (mode | S_IWUSR);
  if (::chmod(proc_path(entry_fd).c_str(), mode) != 0) return DosError::access_denied;
  return DosError::none;
}

}  // namespace platform
