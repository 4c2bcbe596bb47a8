// Path resolution: a DOS path as typed, made into a drive and the names from its root.
#include <algorithm>

#include "platform/dos_files_internal.hpp"
#include "platform/sjis.hpp"

namespace platform {
namespace {

// The bytes of directory_text(path, count), without making it.
std::size_t directory_text_size(const DosPath& path, std::size_t count) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size += 1 + path[i].size();
  return std::max<std::size_t>(size, 1);
}

// Where the component that starts at start ends: at the next "\" or "/", never one inside a
// two-byte character (whose second byte may be 0x5C). A lead byte that ends the path stays in
// its component, which is then no DOS name.
std::size_t component_end(std::string_view path, std::size_t start) {
  std::size_t i = start;
  while (i < path.size() && path[i] != '\\' && path[i] != '/')
    i += sjis::is_lead(path[i]) && i + 1 < path.size() ? 2 : 1;
  return i;
}

std::size_t component_count(std::string_view path) {
  std::size_t count = 1;
  for (std::size_t end = component_end(path, 0); end < path.size(); end = component_end(path, end + 1))
    ++count;
  return count;
}

}  // namespace

std::string directory_text(const DosPath& path, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\\" + path[i];
  return text.empty() ? "\\" : text;
}

std::string qualified_text(int drive, const DosPath& path) {
  return std::string(1, static_cast<char>('A' + drive)) + ":" + directory_text(path, path.size());
}

DosResult<DosFiles::Resolved> DosFiles::resolve(std::string_view path, PathUse use) const {
  Resolved resolved;
  resolved.drive = current_drive_;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return DosError::invalid_drive;
    resolved.drive = letter - 'A';
    path.remove_prefix(2);
  }
  const auto* s = slot(resolved.drive);
  if (!s) return DosError::invalid_drive;
  bool absolute = !path.empty() && (path.front() == '\\' || path.front() == '/');
  resolved.path.reserve((absolute ? 0 : s->cwd.size()) + component_count(path));
  if (!absolute) resolved.path = s->cwd;
  bool last_is_name = false;
  for (std::size_t start = 0, i = 0; start <= path.size(); ++i) {
    const std::size_t end = component_end(path, start);
    const auto part = path.substr(start, end - start);
    const bool last = end == path.size();
    start = end + 1;
    if (part.empty()) {
      // Only the leading separator and one at the very end may leave an empty part.
      if (i == 0 || last) continue;
      return DosError::path_not_found;
    }
    if (last && use != PathUse::directory) {
      resolved.last_typed = std::string(part);
      resolved.device = dos_device(part);
      if (use == PathUse::pattern || resolved.device) continue;
    }
    if (part == ".") continue;
    if (part == "..") {
      if (!resolved.path.empty()) resolved.path.pop_back();
      continue;
    }
    auto name = make_dos_name(part);
    if (!name || (!last && dos_device(*name))) return DosError::path_not_found;
    resolved.path.push_back(std::move(*name));
    last_is_name = last && use == PathUse::file;
  }
  // The limit holds the directory; a file's own name is not part of it.
  std::size_t held = resolved.path.size() - (last_is_name ? 1 : 0);
  if (directory_text_size(resolved.path, held) > kMaxDirectoryPath) return DosError::path_not_found;
  return resolved;
}

}  // namespace platform
