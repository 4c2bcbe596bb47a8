#include "builtins/copy_builtins.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "builtins/handlers.hpp"
#include "builtins/library.hpp"
#include "frame/paths.hpp"
#include "frame/runtime.hpp"
#include "platform/dos_file.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "platform/memory_arena.hpp"
#include "platform/sjis.hpp"

namespace builtins {
namespace {

using platform::DosError;
using platform::SeekOrigin;

constexpr std::uint8_t kNewFileAttributes = 0;
// The files a pattern search returns: plain, hidden and system ones.
constexpr std::uint8_t kSearchAttributes =
    platform::dos_attribute::hidden | platform::dos_attribute::system | platform::dos_attribute::archive;
constexpr std::size_t kNamePositions = 8;
constexpr std::size_t kExtensionPositions = 3;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Length of the character that starts at i: two bytes for a lead byte with its trail.
std::size_t char_length(std::string_view text, std::size_t i) {
  return platform::sjis::is_lead(text[i]) && i + 1 < text.size() ? 2 : 1;
}

bool has_wildcard(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); i += char_length(pattern, i))
    if (pattern[i] == '*' || pattern[i] == '?') return true;
  return false;
}

bool fits_pattern_buffer(std::string_view text) { return text.size() + 1 <= kPatternBuffer; }

// One name part cut to its positions, each "*" widened to the "?"s of the positions left;
// whatever follows a "*" in the same part has no position left.
std::string cut_part(std::string_view part, std::size_t positions) {
  std::string out;
  for (std::size_t i = 0; i < part.size();) {
    const std::size_t length = char_length(part, i);
    if (part[i] == '*') {
      out.append(positions - out.size(), '?');
      break;
    }
    if (out.size() + length > positions) break;  // a two-byte character is never split
    out.append(part.substr(i, length));
    i += length;
  }
  return out;
}

std::string normalize_component(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return std::string(component);
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = 0; i < component.size(); i += char_length(component, i)) {
    if (component[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot == std::string_view::npos) return cut_part(component, kNamePositions);
  return cut_part(component.substr(0, dot), kNamePositions) + "." +
         cut_part(component.substr(dot + 1), kExtensionPositions);
}

// The directory part of a pattern: up to and including its last separator, or else its ":".
std::string_view directory_part(std::string_view pattern) {
  return pattern.substr(0, frame::after_last_separator(pattern, true));
}

// Fails the call when the argument is empty or does not fit a buffer of the given size.
std::optional<std::string> path_argument(Call& call, std::size_t index, std::size_t max_bytes) {
  const std::string_view text = string_arg(call, index);
  if (text.empty() || text.size() > max_bytes) return std::nullopt;
  return std::string(text);
}

// The names a prepared pattern finds, in DOS order. They are gathered before anything is
// done to them, so that files the action makes in the same directory are not found again.
std::vector<std::string> search(platform::DosFiles& files, const std::string& pattern) {
  std::vector<std::string> found;
  platform::FindState state;
  for (DosError e = files.find_first(pattern, kSearchAttributes, state); e == DosError::none;
       e = files.find_next(state))
    found.push_back(state.name);
  return found;
}

// copy_file's buffer: a DOS memory block while one can be had, given back at the end.
class TransferBuffer {
 public:
  explicit TransferBuffer(platform::MemoryArena& arena) : arena_(arena) {
    for (std::size_t size = kTransferLargest; size >= kTransferSmallest; size -= kTransferStep) {
      const auto paragraphs =
          static_cast<std::uint16_t>((size + platform::kParagraphBytes - 1) / platform::kParagraphBytes);
      const auto allocation = arena_.allocate(paragraphs);
      if (!allocation.segment) continue;
      segment_ = allocation.segment;
      bytes_ = arena_.block(*segment_).first(size);
      return;
    }
    own_.resize(kTransferFallback);
    bytes_ = own_;
  }
  TransferBuffer(const TransferBuffer&) = delete;
  TransferBuffer& operator=(const TransferBuffer&) = delete;
  ~TransferBuffer() {
    if (segment_) arena_.free(*segment_);
  }
  std::span<std::uint8_t> bytes() const { return bytes_; }

 private:
  platform::MemoryArena& arena_;
  std::optional<std::uint16_t> segment_;
  std::vector<std::uint8_t> own_;
  std::span<std::uint8_t> bytes_;
};

// Where an append starts: on a final end-of-file mark, else after the last byte.
bool seek_append_position(platform::DosFiles& files, std::uint16_t target) {
  const auto size = files.seek(target, 0, SeekOrigin::end);
  if (!size.ok()) return false;
  if (size.value == 0) return true;
  if (!files.seek(target, -1, SeekOrigin::end).ok()) return false;
  std::uint8_t last = 0;
  const auto got = files.read(target, std::span<std::uint8_t>(&last, 1));
  if (!got.ok() || got.value != 1) return false;
  if (last == kDosEndOfFile) return files.seek(target, -1, SeekOrigin::end).ok();
  return true;
}

bool transfer(platform::DosFiles& files, std::uint16_t source, std::uint16_t target, std::uint32_t length,
              std::span<std::uint8_t> buffer) {
  std::uint32_t remaining = length;
  while (remaining > 0) {
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), remaining));
    const auto got = files.read(source, buffer.first(want));
    // A source that ends before its length (it shrank meanwhile) cannot be copied whole.
    if (!got.ok() || got.value == 0) return false;
    const auto written = files.write(target, buffer.first(got.value));
    if (!written.ok() || written.value < got.value) return false;  // a full disk stores fewer
    remaining -= written.value;
  }
  return true;
}

// The source's attributes, to go onto the target; nullopt when either file's cannot be read.
// Both are read while the files are open, so that DOS need not look either path up again; the
// target takes them after it is closed. Only a difference is written, so that a host without
// extended attributes, where neither file can carry hidden, system or archive, does not fail
// every copy.
struct AttributeChange {
  std::uint8_t bits = 0;
  bool needed = false;
};
std::optional<AttributeChange> attribute_change(platform::DosFiles& files, std::string_view source,
                                                const platform::DosFile& in, std::string_view target,
                                                const platform::DosFile& out) {
  const auto wanted = files.get_attributes(source, in.handle());
  const auto present = files.get_attributes(target, out.handle());
  if (!wanted.ok() || !present.ok()) return std::nullopt;
  const std::uint8_t bits = wanted.value & platform::dos_attribute::changeable;
  return AttributeChange{bits, (present.value & platform::dos_attribute::changeable) != bits};
}

int drive_of(platform::DosFiles& files, std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return (path[0] & ~0x20) - 'A';
  return files.current_drive();
}

// delete and chgatr: each file found must open for reading before its action runs.
template <typename Action>
void for_each_file(Call& call, const std::string& pattern, Action action) {
  auto& files = call.runtime().machine().files();
  const auto found = search(files, pattern);
  if (found.empty()) return fail_op(call);
  const std::string directory(directory_part(pattern));
  for (const auto& name : found) {
    const std::string path = directory + name;
    auto opened = platform::DosFile::open(files, path, platform::OpenAccess::read);
    if (!opened.ok() || opened.value.close() != DosError::none) return fail_op(call);
    if (!action(files, path)) return fail_op(call);
  }
}

}  // namespace

std::string normalize_wildcards(std::string_view pattern) {
  if (!has_wildcard(pattern)) return std::string(pattern);
  // The drive part is taken by constructing the string, not by assigning a two-byte view to
  // an empty one: GCC 12 at -O3 reads that assignment as a use of uninitialised bytes.
  const std::size_t drive_bytes = pattern.size() >= 2 && pattern[1] == ':' ? 2 : 0;
  std::string out(pattern.substr(0, drive_bytes));
  pattern.remove_prefix(drive_bytes);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= pattern.size();) {
    if (i == pattern.size() || is_separator(pattern[i])) {
      out += normalize_component(pattern.substr(start, i - start));
      if (i == pattern.size()) break;
      out += pattern[i];
      start = ++i;
    } else {
      i += char_length(pattern, i);
    }
  }
  return out;
}

std::optional<std::string> prepare_pattern(frame::Runtime& runtime, std::string_view pattern) {
  if (!fits_pattern_buffer(pattern)) return std::nullopt;
  std::string prepared(pattern);
  if (!has_wildcard(prepared) && frame::is_directory(runtime.machine(), prepared)) {
    const bool ends_in_separator = frame::after_last_separator(prepared, true) == prepared.size();
    prepared += ends_in_separator ? "*.*" : "\\*.*";
  }
  prepared = normalize_wildcards(prepared);
  if (!fits_pattern_buffer(prepared)) return std::nullopt;
  return prepared;
}

// A pattern with "?" but no "." after it (made from B:\* for instance) has no extension
// positions: the found name's dot moves the walk to the pattern's end, so the target is the
// found name's base in the pattern's positions and its extension is dropped, as "*" alone
// matches only names without one.
std::string target_name(std::string_view destination, std::string_view found_name) {
  std::size_t t = 0;
  while (t < destination.size() && destination[t] != '?') t += char_length(destination, t);
  if (t == destination.size()) return std::string(destination);
  std::string target(destination);
  for (std::size_t n = 0; n < found_name.size();) {
    const std::size_t length = char_length(found_name, n);
    const std::string_view ch = found_name.substr(n, length);
    n += length;
    if (ch == ".") {
      while (t < target.size() && target[t] != '.') {
        if (target[t] == '?') target[t] = ' ';
        t += char_length(target, t);
      }
      if (t < target.size()) ++t;
      continue;
    }
    if (t >= target.size()) break;
    if (target[t] == '?') {
      // A two-byte character takes two positions, or is dropped when only one is left.
      if (length == 1 || (t + 1 < target.size() && target[t + 1] == '?')) {
        target.replace(t, length, ch);
        t += length;
      } else {
        target[t++] = ' ';
      }
    } else if (target[t] != '.') {
      t += char_length(target, t);
    }
  }
  target.resize(t);
  return target;
}

bool copy_file(frame::Runtime& runtime, std::string_view source, std::string_view target, CopyMode mode) {
  auto& machine = runtime.machine();
  auto& files = machine.files();
  TransferBuffer buffer(machine.memory());

  auto source_file = platform::DosFile::open(files, source, platform::OpenAccess::read);
  if (!source_file.ok()) return false;
  platform::DosFile& in = source_file.value;

  const auto target_handle = files.open_or_create(target, kNewFileAttributes);
  if (!target_handle.ok()) return false;
  platform::DosFile out(files, target_handle.value.handle);

  const auto length = files.seek(in.handle(), 0, SeekOrigin::end);
  bool ok = length.ok() && files.seek(in.handle(), 0, SeekOrigin::start).ok();
  if (ok && mode == CopyMode::append) ok = seek_append_position(files, out.handle());
  ok = ok && transfer(files, in.handle(), out.handle(), length.value, buffer.bytes());
  if (ok && mode == CopyMode::copy && !target_handle.value.created) {
    // A zero-length write at the position cuts an older, longer target to the new length. A
    // target that has that length already, as a new one has, is left alone: the cut would
    // change nothing.
    const auto target_length = files.seek(out.handle(), 0, SeekOrigin::end);
    ok = target_length.ok() &&
         (target_length.value == length.value ||
          (files.seek(out.handle(), static_cast<std::int32_t>(length.value), SeekOrigin::start).ok() &&
           files.write(out.handle(), {}).ok()));
  }
  if (ok && mode == CopyMode::copy) {
    const auto stamp = files.get_file_time(in.handle());
    ok = ok && stamp.ok() &&
         files.set_file_time(out.handle(), stamp.value.date, stamp.value.time) == DosError::none;
  }
  // The attributes follow even a failed transfer once the target was opened.
  std::optional<AttributeChange> change;
  if (mode == CopyMode::copy) change = attribute_change(files, source, in, target, out);
  ok = out.close() == DosError::none && ok;
  if (mode == CopyMode::copy) {
    ok = change && ok;
    if (change && change->needed) ok = files.set_attributes(target, change->bits) == DosError::none && ok;
  }
  return in.close() == DosError::none && ok;
}

void handle_copy(Call& call) {
  auto source = path_argument(call, 0, kPatternBuffer - 1);
  auto destination = path_argument(call, 1, kPatternBuffer - 1);
  if (!source || !destination) return fail_arg(call);
  auto& runtime = call.runtime();
  const auto source_pattern = prepare_pattern(runtime, *source);
  const auto destination_pattern = prepare_pattern(runtime, *destination);
  if (!source_pattern || !destination_pattern) return fail_arg(call);

  auto& files = runtime.machine().files();
  const auto found = search(files, *source_pattern);
  if (found.empty()) return fail_op(call);
  const std::string directory(directory_part(*source_pattern));
  for (const auto& name : found) {
    if (!copy_file(runtime, directory + name, target_name(*destination_pattern, name), CopyMode::copy))
      return fail_op(call);
  }
  call.library().set_target_drive(drive_of(files, *destination));
}

void handle_append(Call& call) {
  auto source = path_argument(call, 0, kLongPathMax);
  auto destination = path_argument(call, 1, kLongPathMax);
  if (!source || !destination) return fail_arg(call);
  if (!copy_file(call.runtime(), *source, *destination, CopyMode::append)) fail_op(call);
}

void handle_delete(Call& call) {
  auto argument = path_argument(call, 0, kPatternBuffer - 1);
  if (!argument) return fail_arg(call);
  const auto pattern = prepare_pattern(call.runtime(), *argument);
  if (!pattern) return fail_arg(call);
  for_each_file(call, *pattern, [](platform::DosFiles& files, const std::string& path) {
    return files.remove(path) == DosError::none;
  });
}

void handle_chgatr(Call& call) {
  auto argument = path_argument(call, 0, kPatternBuffer - 1);
  if (!argument) return fail_arg(call);
  const std::string changes = string_arg(call, 1);
  const auto pattern = prepare_pattern(call.runtime(), *argument);
  if (!pattern) return fail_arg(call);
  for_each_file(call, *pattern, [&changes](platform::DosFiles& files, const std::string& path) {
    const auto attributes = files.get_attributes(path);
    if (!attributes.ok()) return false;
    std::uint8_t bits = attributes.value & platform::dos_attribute::changeable;
    enum class Operation { none, add, remove } operation = Operation::none;
    for (std::size_t i = 0; i < changes.size(); i += char_length(changes, i)) {
      const char c = changes[i];
      if (platform::sjis::is_lead(c)) continue;  // a two-byte character names no attribute
      if (c == '+')
        operation = Operation::add;
      else if (c == '-')
        operation = Operation::remove;
      std::uint8_t bit = 0;
      switch (c & ~0x20) {
        case 'S':
          bit = platform::dos_attribute::system;
          break;
        case 'H':
          bit = platform::dos_attribute::hidden;
          break;
        case 'O':
          bit = platform::dos_attribute::read_only;
          break;
        default:
          break;
      }
      if (operation == Operation::add) bits |= bit;
      if (operation == Operation::remove) bits &= static_cast<std::uint8_t>(~bit);
    }
    return files.set_attributes(path, bits) == DosError::none;
  });
}

void handle_rename(Call& call) {
  auto from = path_argument(call, 0, kLongPathMax);
  auto to = path_argument(call, 1, kLongPathMax);
  if (!from || !to) return fail_arg(call);
  if (call.runtime().machine().files().rename(*from, *to) != DosError::none) fail_op(call);
}

}  // namespace builtins
