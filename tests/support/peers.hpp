// The host programs that check what the project writes (fsck.fat, mtools, parted, ...): a test
// that needs one finds it here or skips, naming the Debian package that has it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// The program on PATH or in the system directories where Debian installs administration tools
// (a user's PATH often lacks /usr/sbin), if it is there and executable.
std::optional<std::filesystem::path> find_peer(std::string_view name);

// A peer found, or the reason a test that needs it skips.
struct Peer {
  std::optional<std::filesystem::path> path;
  std::string missing;  // "NAME (Debian package PACKAGE) is not installed"
};
Peer peer(std::string_view name, std::string_view package);

}  // namespace test_support
