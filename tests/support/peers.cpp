#include "peers.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace test_support {

std::optional<std::filesystem::path> find_peer(std::string_view name) {
  std::vector<std::filesystem::path> directories;
  const char* path = std::getenv("PATH");
  std::string rest = path == nullptr ? "" : path;
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t colon = std::min(rest.find(':', at), rest.size());
    if (colon > at) directories.emplace_back(rest.substr(at, colon - at));
    at = colon + 1;
  }
  for (const char* system : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) directories.emplace_back(system);
  for (const auto& directory : directories) {
    const auto candidate = directory / name;
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

Peer peer(std::string_view name, std::string_view package) {
  return {find_peer(name),
          std::string(name) + " (Debian package " + std::string(package) + ") is not installed"};
}

}  // namespace test_support
