#include "setupini/file_copy.hpp"

#include <array>
#include <span>
#include <string>

#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "setupini/dos_text.hpp"
#include "setupini/line_syntax.hpp"

namespace setupini {
namespace {

constexpr std::uint8_t kNormalFiles = 0;
constexpr std::uint8_t kWithHiddenAndSystem =
    platform::dos_attribute::hidden | platform::dos_attribute::system;
// A third word this long or shorter must be the system-mode switch.
constexpr std::size_t kMaxSwitchLength = 2;
constexpr std::string_view kCommandInterpreter = "COMMAND.COM";

std::string root_path(std::uint8_t drive_index, std::string_view name) {
  return std::string(1, drive_letter(drive_index)) + ":\\" + std::string(name);
}

std::span<std::uint8_t> as_bytes(std::span<char> chunk) {
  return {reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size()};
}

// One file with its date, time and attributes. On failure the files are closed and a
// destination this call created is removed.
bool copy_file(platform::DosFiles& files, const std::string& source_path, const std::string& destination_path,
               std::span<char> chunk) {
  DosFile source = DosFile::open(files, source_path, platform::OpenAccess::read).value;
  if (!source.is_open()) return false;
  DosFile destination = DosFile::create(files, destination_path, 0).value;
  // A destination that could not be created is not this copy's to remove: it may be a
  // read-only file of the user's, left as it was.
  if (!destination.is_open()) return false;
  const auto fail = [&] {
    source.close();
    destination.close();
    files.remove(destination_path);
    return false;
  };
  for (;;) {
    const auto got = files.read(source.handle(), as_bytes(chunk));
    if (!got.ok()) return fail();
    const auto wrote = files.write(destination.handle(), as_bytes(chunk).first(got.value));
    if (!wrote.ok() || wrote.value != got.value) return fail();
    if (got.value < chunk.size()) break;
  }
  const auto stamp = files.get_file_time(source.handle());
  if (!stamp.ok()) return fail();
  if (files.set_file_time(destination.handle(), stamp.value.date, stamp.value.time) !=
      platform::DosError::none)
    return fail();
  if (source.close() != platform::DosError::none) return fail();
  if (destination.close() != platform::DosError::none) return fail();
  const auto attributes = files.get_attributes(source_path);
  if (!attributes.ok()) return fail();
  if (files.set_attributes(destination_path, attributes.value & platform::dos_attribute::changeable) !=
      platform::DosError::none)
    return fail();
  return true;
}

std::int16_t copy_root(SetupState& state, std::uint8_t source, std::uint8_t destination, bool system_mode) {
  auto& files = state.machine.files();
  std::array<char, kFallbackCopyBufferBytes> fallback{};
  state.copy_buffer = ArenaBlock::take(state.machine.memory(), kCopyBufferBytes);
  const std::span<char> chunk = state.copy_buffer ? state.copy_buffer->bytes() : std::span<char>(fallback);

  platform::FindState found;
  auto error =
      files.find_first(root_path(source, "*.*"), system_mode ? kWithHiddenAndSystem : kNormalFiles, found);
  while (error == platform::DosError::none) {
    const bool passed_over = !system_mode && found.name == kCommandInterpreter;
    if (!passed_over &&
        !copy_file(files, root_path(source, found.name), root_path(destination, found.name), chunk)) {
      files.disk_reset();
      state.copy_buffer.reset();
      return kCopyFailed;
    }
    error = files.find_next(found);
  }
  state.copy_buffer.reset();
  return error == platform::DosError::no_more_files ? kCopyDone : kCopyFailed;
}

}  // namespace

SetupError fcopy_command(SetupState& state, std::string_view rest) {
  const Word source_word = read_word(kWordCapacity, kWordDelimiters, skip_blanks(rest));
  const auto source = parse_drive_spec(source_word.text, state.drives);
  if (!source) return SetupError::syntax;
  if (*source > kLastDriveIndex) {
    state.result = kCopyBadDrive;
    ++state.current_line;
    return SetupError::none;
  }
  const Word destination_word = read_word(kWordCapacity, kWordDelimiters, skip_blanks(source_word.rest));
  const auto destination = parse_drive_spec(destination_word.text, state.drives);
  if (!destination) return SetupError::syntax;
  if (*destination > kLastDriveIndex) {
    state.result = kCopyBadDrive;
    ++state.current_line;
    return SetupError::none;
  }
  const Word option = read_word(kWordCapacity, kWordDelimiters, skip_blanks(destination_word.rest));
  const bool short_word = !option.text.empty() && option.text.size() <= kMaxSwitchLength;
  if (short_word && option.text != "/S") return SetupError::syntax;
  if (!rest_is_empty(option.rest)) return SetupError::syntax;

  // A root copied onto itself would be truncated file by file: refused as a failed copy.
  state.result = *source == *destination ? kCopyFailed : copy_root(state, *source, *destination, short_word);
  ++state.current_line;
  return SetupError::none;
}

}  // namespace setupini
