#include "setupini/menu_registration.hpp"

#include <string_view>
#include <vector>

#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "setupini/dos_text.hpp"
#include "setupini/line_syntax.hpp"

namespace setupini {
namespace {

constexpr std::size_t kMinEntryLines = 2;  // title and command
constexpr std::size_t kMaxEntryLines = 3;  // and a help text
constexpr std::size_t kTitleMarkerPositions = 2;
constexpr char kMarker = '^';
constexpr std::string_view kMenuMarker = "\x01";
constexpr std::string_view kShellMarker = "\n";
constexpr std::string_view kShellFileName = "DOSSHELL.INI";
constexpr std::string_view kShellTemporaryName = "DOSSHELL.$$$";

// The lines of DOSSHELL.INI after which the new program item goes, in this order.
constexpr std::string_view kSaveStateSection = "[savestate]";
constexpr std::string_view kGroupLine = "group";
constexpr char kGroupOpening = '{';

// A text with its "^" field markers replaced: in a title of two or more characters each "^"
// among its last two characters is one, elsewhere only a final "^".
std::string with_markers(std::string_view entry, bool title, std::string_view marker) {
  const std::size_t positions = title && entry.size() >= kTitleMarkerPositions ? kTitleMarkerPositions : 1;
  std::string out;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    const bool marker_position = i + positions >= entry.size();
    if (marker_position && entry[i] == kMarker && starts_character(entry, i)) {
      out += marker;
    } else {
      out += entry[i];
    }
  }
  return out;
}

// The entry lines from line 2 on: a title, a command and an optional help text, followed by
// the next section header, where the current line ends. nullopt (with the current line on the
// offending line) for an empty text or a wrong count.
std::optional<std::vector<std::string>> read_entries(SetupState& state) {
  std::vector<std::string> entries;
  while (entries.size() < kMaxEntryLines && !section_ends_at(state, state.current_line)) {
    std::string entry = text_argument(state.line(state.current_line));
    if (entry.empty()) return std::nullopt;
    entries.push_back(std::move(entry));
    ++state.current_line;
  }
  if (entries.size() < kMinEntryLines || !section_ends_at(state, state.current_line)) return std::nullopt;
  return entries;
}

// Create mode, and DOSSHELL.INI without a place for the item: the section is passed over, its
// line count still checked. Starts on line 1.
SetupError pass_over(SetupState& state) {
  if (section_ends_at(state, state.current_line)) return SetupError::syntax;
  ++state.current_line;
  std::size_t entries = 0;
  while (entries < kMaxEntryLines && !section_ends_at(state, state.current_line)) {
    ++entries;
    ++state.current_line;
  }
  if (entries < kMinEntryLines || !section_ends_at(state, state.current_line)) return SetupError::syntax;
  return SetupError::none;
}

bool first_non_blank_is(std::string_view line, char c) {
  const std::string_view rest = skip_blanks(line);
  return !rest.empty() && rest.front() == c;
}

SetupError register_in_menu(SetupState& state, std::uint8_t drive) {
  auto& files = state.machine.files();
  const std::string letter(1, drive_letter(drive));
  const std::string menu_path = letter + ":\\MENU.MNU";
  const std::string temporary_path = letter + ":\\MENU.$$$";
  const auto size = find_file(files, menu_path);
  if (!size)
    return state.machine.dos_version() / 100 >= kDosShellMinimumMajor ? SetupError::dosshell_open
                                                                      : SetupError::menu_open;
  if (*size > kMaxMenuBytes) return SetupError::menu_too_large;
  state.menu_buffer = ArenaBlock::take(state.machine.memory(), *size + 1);
  if (!state.menu_buffer) return SetupError::menu_memory;

  DosFile menu = DosFile::open(files, menu_path, platform::OpenAccess::read).value;
  if (!menu.is_open()) return SetupError::menu_open;
  DosFile temporary = DosFile::create(files, temporary_path, 0).value;
  if (!temporary.is_open()) return SetupError::temporary_create;
  TextReader reader(menu, kTextChunkBytes);
  const std::span<char> buffer = state.menu_buffer->bytes();
  const auto next_line = [&]() -> std::optional<std::string_view> {
    const std::size_t length = read_line(reader, buffer);
    if (length == 0) return std::nullopt;
    return std::string_view(buffer.data(), length);
  };

  // The head: the first line, then up to and including the first later line that is not a
  // comment. The new item goes right after it.
  bool first = true;
  for (;;) {
    const auto line = next_line();
    if (!line) return SetupError::menu_read;
    if (!write_text(temporary, *line)) return SetupError::temporary_write;
    if (!first && !first_non_blank_is(*line, ';')) break;
    first = false;
  }

  const auto entries = read_entries(state);
  if (!entries) return SetupError::syntax;
  for (std::size_t i = 0; i < entries->size(); ++i)
    if (!write_text(temporary, with_markers((*entries)[i], i == 0, kMenuMarker)))
      return SetupError::temporary_write;
  if (!write_text(temporary, "\n")) return SetupError::temporary_write;

  while (const auto line = next_line())
    if (!write_text(temporary, *line)) return SetupError::temporary_write;
  // The rest of the menu must come across whole before the old file is replaced.
  if (reader.failed()) return SetupError::menu_read;
  if (!write_bytes(temporary, std::string_view(&kEndOfFile, 1))) return SetupError::temporary_write;
  if (menu.close() != platform::DosError::none) return SetupError::menu_close;
  if (temporary.close() != platform::DosError::none) return SetupError::temporary_close;
  if (files.remove(menu_path) != platform::DosError::none) return SetupError::menu_update;
  if (files.rename(temporary_path, menu_path) != platform::DosError::none) return SetupError::menu_update;
  state.menu_buffer.reset();
  return SetupError::none;
}

std::string shell_text(std::string_view entry, bool title) {
  std::string out = with_markers(entry, title, kShellMarker);
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

std::string program_item(const std::vector<std::string>& entries) {
  std::string item = "    program =\n    {\n";
  item += "        command = " + shell_text(entries[1], false);
  item += "        title = " + shell_text(entries[0], true);
  if (entries.size() > kMinEntryLines) item += "        help = " + shell_text(entries[2], false);
  item += "    }\n";
  return item;
}

std::string_view after_spaces_and_tabs(std::string_view line) {
  const auto start = line.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

bool begins_with_ignoring_case(std::string_view line, std::string_view start) {
  return line.size() >= start.size() && equals_ignoring_case(line.substr(0, start.size()), start);
}

enum class ShellOutcome : std::uint8_t {
  not_found,       // MENU.MNU is next
  item_written,    // the section's lines have been read
  no_place_found,  // rewritten unchanged: the section still has to be passed over
};

struct ShellRegistration {
  ShellOutcome outcome = ShellOutcome::not_found;
  SetupError error = SetupError::none;
};

ShellRegistration register_in_dosshell(SetupState& state, std::uint8_t drive) {
  auto& files = state.machine.files();
  const auto found = find_dosshell_ini(state, drive);
  if (!found) return {};
  const auto entry_buffer = ArenaBlock::take(state.machine.memory(), kEntryBufferBytes);
  if (!entry_buffer) return {ShellOutcome::not_found, SetupError::dosshell_memory};
  const std::string temporary_path = sibling_path(*found, kShellTemporaryName);

  DosFile settings = DosFile::open(files, *found, platform::OpenAccess::read_write).value;
  if (!settings.is_open()) return {ShellOutcome::not_found, SetupError::dosshell_open};
  DosFile temporary = DosFile::create(files, temporary_path, 0).value;
  if (!temporary.is_open()) return {ShellOutcome::not_found, SetupError::temporary_create};
  const auto discard = [&](SetupError error) {
    settings.close();
    temporary.close();
    files.remove(temporary_path);
    return ShellRegistration{ShellOutcome::not_found, error};
  };

  TextReader reader(settings, kTextChunkBytes);
  int place = 0;  // 0: before [savestate], 1: before its group line, 2: before the "{", 3: written
  bool write_failed = false;
  for (;;) {
    const std::size_t length = read_line(reader, entry_buffer->bytes());
    if (length == 0) break;
    const std::string_view line(entry_buffer->bytes().data(), length);
    if (!write_text(temporary, line)) {
      write_failed = true;
      break;
    }
    const std::string_view content = after_spaces_and_tabs(line);
    if (place == 0 && begins_with_ignoring_case(content, kSaveStateSection)) {
      place = 1;
    } else if (place == 1 && begins_with_ignoring_case(content, kGroupLine)) {
      place = 2;
    } else if (place == 2 && !content.empty() && content.front() == kGroupOpening) {
      ++state.current_line;
      const auto entries = read_entries(state);
      if (!entries) return discard(SetupError::syntax);
      place = 3;
      if (!write_text(temporary, program_item(*entries))) {
        write_failed = true;
        break;
      }
    }
  }
  if (reader.failed()) return discard(SetupError::dosshell_read);
  if (write_failed) return discard(SetupError::temporary_write);
  if (settings.close() != platform::DosError::none)
    return {ShellOutcome::not_found, SetupError::dosshell_close};
  if (temporary.close() != platform::DosError::none)
    return {ShellOutcome::not_found, SetupError::temporary_close};
  if (files.remove(*found) != platform::DosError::none)
    return {ShellOutcome::not_found, SetupError::dosshell_update};
  if (files.rename(temporary_path, *found) != platform::DosError::none)
    return {ShellOutcome::not_found, SetupError::dosshell_update};
  return {place == 3 ? ShellOutcome::item_written : ShellOutcome::no_place_found, SetupError::none};
}

}  // namespace

std::optional<std::string> find_dosshell_ini(SetupState& state, std::uint8_t drive_index) {
  auto& files = state.machine.files();
  const std::string letter(1, drive_letter(drive_index));
  const auto in_directory = [](std::string directory) {
    if (directory.empty() || last_backslash(directory) != directory.size() - 1) directory += '\\';
    return directory + std::string(kShellFileName);
  };
  std::vector<std::string> places;
  if (const auto dosdir = state.machine.environment("DOSDIR"); dosdir && !dosdir->empty())
    places.push_back(in_directory(*dosdir));
  if (const auto current = files.current_directory(drive_index + 1); current.ok() && !current.value.empty())
    places.push_back(in_directory(letter + ":\\" + current.value));
  places.push_back(letter + ":\\" + std::string(kShellFileName));
  for (const auto& place : places)
    if (place.size() < kShellPathCapacity && find_file(files, place)) return place;
  return std::nullopt;
}

SetupError menu_section(SetupState& state) {
  ++state.current_line;
  if (state.create_mode()) return pass_over(state);
  const auto drive = parse_drive_line(state, state.line(state.current_line), kWordCapacity);
  if (!drive) return SetupError::syntax;
  if (state.machine.dos_version() / 100 >= kDosShellMinimumMajor) {
    const ShellRegistration shell = register_in_dosshell(state, *drive);
    if (shell.error != SetupError::none) return shell.error;
    if (shell.outcome == ShellOutcome::item_written) return SetupError::none;
    if (shell.outcome == ShellOutcome::no_place_found) return pass_over(state);
  }
  ++state.current_line;
  return register_in_menu(state, *drive);
}

}  // namespace setupini
