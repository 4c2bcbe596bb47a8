// How a host file or directory keeps the DOS attributes of its entry. Read-only is the host's
// owner-write bit (the DOS services enforce it themselves, since the programs may run as root,
// for whom the host ignores it). Hidden, system and archive live in the extended attribute
// user.DOSATTRIB in the text form "0xNN" that other DOS-compatible servers on Linux write;
// where the file system keeps no extended attributes, setting those bits is access denied
// and reading shows none.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/drive.hpp"

namespace platform {

// The bits kept in the extended attribute.
constexpr std::uint8_t kXattrBits = dos_attribute::hidden | dos_attribute::system | dos_attribute::archive;

bool is_read_only(const struct ::stat& st);
// Sets or clears read-only on the entry that entry_fd holds (an O_PATH descriptor will do);
// st is its stat.
DosError set_read_only(int entry_fd, const struct ::stat& st, bool read_only);

// The kXattrBits of the entry a directory holds under a name (a link itself, never its target).
std::uint8_t read_xattr_bits(int dir_fd, const std::string& host_name);
// The same for an open file.
std::uint8_t read_xattr_bits(int fd);
// Stores the kXattrBits of bits on the entry that entry_fd holds; none removes the attribute,
// so that a file system without extended attributes can still hold a file that has none.
DosError write_xattr_bits(int entry_fd, std::uint8_t bits);

}  // namespace platform
