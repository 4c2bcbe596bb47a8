#include "frame/paths.hpp"

#include <vector>

#include "frame/console.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "platform/sjis.hpp"

namespace frame {
namespace {

bool has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

int drive_number(char letter) { return (letter & ~0x20) - 'A' + 1; }  // A: = 1

// Splits a path's directory part on "\\" and "/", skipping the trail bytes of two-byte characters.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (platform::sjis::is_lead(c) && i + 1 < path.size()) {
      part += c;
      part += path[++i];
    } else if (c == '\\' || c == '/') {
      parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(std::move(part));
  return parts;
}

// Upper-cases ASCII letters; a byte 0x80..0x9F or 0xE0..0xFF is taken as the first byte of a
// two-byte character and its second byte is left alone.
void upper_case(std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if ((b >= 0x80 && b <= 0x9F) || b >= 0xE0) {
      ++i;
    } else if (b >= 'a' && b <= 'z') {
      s[i] = static_cast<char>(b - 0x20);
    }
  }
}

}  // namespace

std::size_t after_last_separator(std::string_view path, bool colon_too) {
  std::size_t after = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (platform::sjis::is_lead(c)) {
      ++i;
    } else if (c == '\\' || c == '/' || (colon_too && c == ':')) {
      after = i + 1;
    }
  }
  return after;
}

std::string normalize_path(platform::Machine& machine, std::string_view path) {
  auto& dos = machine.files();
  char letter;
  if (has_drive(path)) {
    letter = static_cast<char>(path[0] & ~0x20);
    path.remove_prefix(2);
  } else {
    letter = static_cast<char>('A' + dos.current_drive());
  }
  std::vector<std::string> resolved;
  const bool absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
  if (!absolute) {
    auto cwd = dos.current_directory(drive_number(letter));
    if (cwd.ok() && !cwd.value.empty())
      for (auto& part : components(cwd.value)) resolved.push_back(std::move(part));
  }
  for (auto& part : components(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(std::move(part));
  }
  std::string full{letter, ':', '\\'};
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (i) full += '\\';
    full += resolved[i];
  }
  // A path that named a directory with a trailing separator keeps it ("A:\DIR\").
  if (!resolved.empty() && !path.empty() && (path.back() == '\\' || path.back() == '/')) full += '\\';
  if (full.size() > kNormalPathMax) full.resize(kNormalPathMax);
  full.push_back('\0');
  sjis_trim(full.data(), full.size() - 1);
  full.resize(std::char_traits<char>::length(full.data()));
  upper_case(full);
  return full;
}

bool drive_invalid(platform::Machine& machine, std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  auto& dos = machine.files();
  const int previous = dos.current_drive();
  const int wanted = (path[0] & ~0x20) - 'A';
  dos.select_drive(wanted);
  const bool failed = dos.current_drive() != wanted;
  dos.select_drive(previous);
  return failed;
}

bool is_directory(platform::Machine& machine, std::string_view path) {
  if (path.size() + 1 > kDosPathBuffer) return false;
  auto& dos = machine.files();
  const int drive = has_drive(path) ? drive_number(path[0]) : dos.current_drive() + 1;
  auto remembered = dos.current_directory(drive);
  if (!remembered.ok()) return false;
  std::string target(path);
  if (!target.empty() && target.back() == ':') target += '.';
  if (target.size() + 1 > kDosPathBuffer) return false;
  const bool entered = dos.change_directory(target) == platform::DosError::none;
  std::string back{static_cast<char>('A' + drive - 1), ':', '\\'};
  back += remembered.value;
  dos.change_directory(back);
  return entered;
}

bool is_file(platform::Machine& machine, std::string_view path) {
  if (is_directory(machine, path)) return false;
  return machine.files().get_attributes(path).ok();
}

}  // namespace frame
