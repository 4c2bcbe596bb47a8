#include "setupini/setup_mode.hpp"

#include <algorithm>
#include <array>

#include "platform/dos_files.hpp"
#include "platform/dos_names.hpp"
#include "platform/machine.hpp"
#include "platform/process_end.hpp"
#include "setupini/dos_text.hpp"
#include "setupini/drive_screen.hpp"
#include "setupini/file_copy.hpp"
#include "setupini/line_syntax.hpp"
#include "setupini/menu_registration.hpp"
#include "setupini/startup_files.hpp"

namespace setupini {
namespace {

// A line of the definition file, counting its line end, is shorter than this.
constexpr std::size_t kMaxLineLength = 100;
// The script buffer holds the text, a terminator after each line and one more at the end. Text
// mode makes the text no longer than the file; the terminators need one byte for each line
// read (at most one more than the limit, since reading stops after it), plus the last one. So
// a file with LF-only line ends fits as surely as one with CR LF.
constexpr std::size_t kScriptBufferExtraBytes = kMaxDefinitionLines + 2;
constexpr std::size_t kMinLabelWordLength = 2;  // the colon and one character
constexpr std::size_t kMaxLabelWordLength = 9;  // the colon and eight characters
constexpr unsigned kMaxIfValue = 255;
constexpr std::size_t kMaxIfDigits = 3;
constexpr std::size_t kMaxKbDigits = 6;  // chkdfr: up to 999999 KB
constexpr std::size_t kMaxMemoryDigits = 3;
constexpr std::size_t kVolumeLabelCapacity = 12;    // chklbl's word: up to 11 characters
constexpr std::size_t kLabelBaseLength = 11;        // of the found label: before its dot ...
constexpr std::size_t kLabelExtensionCapacity = 4;  // ... and up to 3 after it
constexpr std::uint32_t kBytesPerKb = 1024;
constexpr std::uint8_t kVolumeLabelSearch = platform::dos_attribute::volume_label;
constexpr std::uint8_t kMemorySizeBits = 0x07;
// Installed main memory by the low three bits of the work-area byte 0000:0501h.
constexpr std::array<unsigned, 8> kMemoryKbBySizeBits = {128, 256, 384, 512, 640, 768, 0, 0};

// The result register values of the check commands.
constexpr std::int16_t kCheckPassed = 0;
constexpr std::int16_t kCheckFailed = 1;
constexpr std::int16_t kCheckQueryFailed = 2;

// chkdtyp's answers.
enum class DriveType : std::int16_t {
  floppy_1mb = 0,
  floppy_640k = 1,
  fixed = 2,
  class_e = 3,
  other = 4,
  none = 5,
  ram = 6,
};

enum class Section : std::uint8_t { start, move_ap, auto_data, config, menu, env, exit, end };

// In the only order in which they may appear.
constexpr std::array<std::string_view, 8> kSectionNames = {"start", "move_ap", "auto", "config",
                                                           "menu",  "env",     "exit", "end"};

using Handler = SetupError (*)(SetupState&, std::string_view rest);

SetupError section_header(SetupState& state, std::string_view rest);
SetupError if_command(SetupState& state, std::string_view rest);
SetupError goto_command(SetupState& state, std::string_view rest);
SetupError echo_command(SetupState& state, std::string_view rest);
SetupError erecho_command(SetupState& state, std::string_view rest);
SetupError set_command(SetupState& state, std::string_view rest);
SetupError chkdfr_command(SetupState& state, std::string_view rest);
SetupError chkdtyp_command(SetupState& state, std::string_view rest);
SetupError chklbl_command(SetupState& state, std::string_view rest);
SetupError chkmem_command(SetupState& state, std::string_view rest);
SetupError inpky_command(SetupState& state, std::string_view rest);

struct Keyword {
  std::string_view name;
  Handler handler;
};

// The first word of a line, compared without regard to case, in this order.
constexpr Keyword kKeywords[] = {
    {"rem", section_header},    {"if", if_command},           {"goto", goto_command},
    {"echo", echo_command},     {"erecho", erecho_command},   {"set", set_command},
    {"chkdfr", chkdfr_command}, {"chkdtyp", chkdtyp_command}, {"chklbl", chklbl_command},
    {"chkmem", chkmem_command}, {"inpky", inpky_command},     {"fcopy", fcopy_command},
};

Word next_word(std::string_view text, std::size_t capacity = kWordCapacity,
               std::string_view delimiters = kWordDelimiters) {
  return read_word(capacity, delimiters, skip_blanks(text));
}

std::optional<Section> find_section(std::string_view name, std::size_t from) {
  for (std::size_t i = from; i < kSectionNames.size(); ++i)
    if (equals_ignoring_case(name, kSectionNames[i])) return static_cast<Section>(i);
  return std::nullopt;
}

bool is_label_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

const Label* find_label(const SetupState& state, std::string_view name) {
  for (const auto& label : state.labels)
    if (equals_ignoring_case(label.name, name)) return &label;
  return nullptr;
}

// Loading.

SetupError load_definition_file(SetupState& state) {
  auto& files = state.machine.files();
  std::string path = std::string(1, state.drives[0][0]) + ":\\SETUP.INI";
  auto size = find_file(files, path);
  if (!size) {
    path = std::string(1, state.drives[2][0]) + ":\\SETUP.DEF";
    size = find_file(files, path);
  }
  if (!size) return SetupError::definition_open;
  if (*size > kMaxDefinitionBytes) return SetupError::definition_too_large;
  state.script_buffer = ArenaBlock::take(state.machine.memory(), *size + kScriptBufferExtraBytes);
  if (!state.script_buffer) return SetupError::definition_memory;

  DosFile file = DosFile::open(files, path, platform::OpenAccess::read).value;
  if (!file.is_open()) return SetupError::definition_open;
  TextReader reader(file, kTextChunkBytes);
  const std::span<char> buffer = state.script_buffer->bytes();
  std::size_t used = 0;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length of each line
  std::array<char, kMaxLineLength> line{};
  while (spans.size() <= static_cast<std::size_t>(kMaxDefinitionLines)) {
    const std::size_t length = read_line(reader, line);
    if (length == 0) break;
    if (line[length - 1] != '\n' && length == kMaxLineLength - 1 && !reader.at_end())
      return SetupError::definition_format;
    std::copy_n(line.begin(), length, buffer.begin() + static_cast<std::ptrdiff_t>(used));
    spans.emplace_back(used, length);
    used += length;
    buffer[used++] = '\0';
  }
  buffer[used] = '\0';
  // A file that cannot be read to its end is not run in part.
  if (reader.failed()) return SetupError::definition_open;
  if (file.close() != platform::DosError::none) return SetupError::definition_close;
  if (spans.size() < static_cast<std::size_t>(kMinDefinitionLines) ||
      spans.size() > static_cast<std::size_t>(kMaxDefinitionLines))
    return SetupError::definition_format;
  for (const auto& [offset, length] : spans) state.lines.emplace_back(buffer.data() + offset, length);
  return SetupError::none;
}

// Checks the sections and labels of the whole file before any line runs.
SetupError pre_scan(SetupState& state) {
  std::size_t expected = 0;
  bool header_seen = false;
  for (int number = 1; number <= state.last_line(); ++number) {
    const Word first = next_word(state.line(number));
    if (equals_ignoring_case(first.text, "rem")) {
      const Word name = next_word(first.rest);
      std::optional<Section> found;
      if (!header_seen) {
        if (number == 1 && equals_ignoring_case(name.text, "start")) found = Section::start;
      } else {
        found = find_section(name.text, expected);
        if (found == Section::end && number != state.last_line()) found.reset();
      }
      if (!found) return SetupError::definition_format;
      header_seen = true;
      expected = static_cast<std::size_t>(*found) + 1;
      if (!rest_is_empty(name.rest)) return SetupError::definition_grammar;
    } else if (!first.text.empty() && first.text.front() == ':') {
      if (state.labels.size() == kMaxLabels) return SetupError::definition_format;
      if (first.text.size() < kMinLabelWordLength || first.text.size() > kMaxLabelWordLength)
        return SetupError::definition_grammar;
      const std::string name = first.text.substr(1);
      if (!std::all_of(name.begin(), name.end(), is_label_character)) return SetupError::definition_grammar;
      state.labels.push_back({name, number});
      if (!rest_is_empty(first.rest)) return SetupError::definition_grammar;
    }
  }
  if (!is_section_header(state.line(1)) || !is_section_header(state.line(state.last_line())))
    return SetupError::definition_format;
  return SetupError::none;
}

// Commands.

SetupError section_header(SetupState& state, std::string_view rest) {
  const Word name = next_word(rest);
  if (!rest_is_empty(name.rest)) return SetupError::syntax;
  const auto section = find_section(name.text, 0);
  if (!section) return SetupError::syntax;
  switch (*section) {
    case Section::auto_data:
      return auto_section(state);
    case Section::config:
      return config_section(state);
    case Section::env:
      return env_section(state);
    case Section::menu:
      return menu_section(state);
    case Section::start:
    case Section::move_ap:
    case Section::exit:
    case Section::end:
      ++state.current_line;
      return SetupError::none;
  }
  return SetupError::syntax;
}

// A label word followed by nothing but blanks or a comment.
const Label* read_jump_target(const SetupState& state, std::string_view text) {
  const Word word = next_word(text);
  if (!rest_is_empty(word.rest)) return nullptr;
  return find_label(state, word.text);
}

SetupError if_command(SetupState& state, std::string_view rest) {
  const Word number = next_word(rest);
  const auto value = parse_decimal(number.text, 1, kMaxIfDigits);
  if (!value || *value > kMaxIfValue) return SetupError::syntax;
  const Label* label = read_jump_target(state, number.rest);
  if (!label) return SetupError::syntax;
  state.current_line =
      state.result == static_cast<std::int16_t>(*value) ? label->line : state.current_line + 1;
  return SetupError::none;
}

SetupError goto_command(SetupState& state, std::string_view rest) {
  const Label* label = read_jump_target(state, rest);
  if (!label) return SetupError::syntax;
  state.current_line = label->line;
  return SetupError::none;
}

void print_coloured(SetupState& state, std::string_view rest, Text colour) {
  std::string out = text(Text::new_line) + text(colour);
  out += substitute_drives(text_argument(rest), state.drives);
  out += text(Text::attributes_reset);
  print(state.machine, out);
  ++state.current_line;
}

SetupError echo_command(SetupState& state, std::string_view rest) {
  print_coloured(state, rest, Text::echo_colour);
  return SetupError::none;
}

SetupError erecho_command(SetupState& state, std::string_view rest) {
  print_coloured(state, rest, Text::erecho_colour);
  return SetupError::none;
}

SetupError set_command(SetupState& state, std::string_view rest) {
  const Word what = next_word(rest);
  if (!rest_is_empty(what.rest)) return SetupError::syntax;
  const char low_byte = static_cast<char>(state.result & 0xFF);
  if (equals_ignoring_case(what.text, "auto")) {
    state.auto_flag = low_byte;
  } else if (what.text == "%2") {
    state.drives[1][0] =
        low_byte >= 'a' && low_byte <= 'z' ? static_cast<char>(low_byte - 'a' + 'A') : low_byte;
  } else {
    return SetupError::syntax;
  }
  ++state.current_line;
  return SetupError::none;
}

SetupError chkdfr_command(SetupState& state, std::string_view rest) {
  const Word drive = next_word(rest);
  const auto index = parse_drive_spec(drive.text, state.drives);
  if (!index) return SetupError::syntax;
  const Word kb_word = next_word(drive.rest);
  const auto kb = parse_decimal(kb_word.text, 1, kMaxKbDigits);
  if (!kb || !rest_is_empty(kb_word.rest)) return SetupError::syntax;
  // DOS numbers the drives from 1 = A:; an index above 25 names no drive and fails there.
  const auto free = state.machine.files().disk_free(*index + 1);
  if (!free.ok()) {
    state.result = kCheckQueryFailed;
  } else {
    const std::uint32_t free_kb = static_cast<std::uint32_t>(free.value.free_clusters) *
                                  free.value.sectors_per_cluster * free.value.bytes_per_sector / kBytesPerKb;
    state.result = free_kb < *kb ? kCheckFailed : kCheckPassed;
  }
  ++state.current_line;
  return SetupError::none;
}

DriveType drive_type(const platform::DriveMap& map, std::uint8_t index) {
  if (index > kLastDriveIndex) return DriveType::none;
  const std::uint8_t device = map.device_address[index];
  const unsigned unit = device & 0x0FU;
  const auto unit_bit = [unit](unsigned bits) { return unit < 8 && ((bits >> unit) & 1U) != 0; };
  switch (device >> 4) {
    case 0x7:
      return unit_bit(map.ram_drive_units >> 4) ? DriveType::ram : DriveType::floppy_640k;
    case 0x8:
      return DriveType::fixed;
    case 0x9:
      return unit_bit(map.ram_drive_units) ? DriveType::ram : DriveType::floppy_1mb;
    case 0xA:
      return DriveType::fixed;
    case 0xE:
      return DriveType::class_e;
    default:
      return device == 0 ? DriveType::none : DriveType::other;
  }
}

SetupError chkdtyp_command(SetupState& state, std::string_view rest) {
  const Word drive = next_word(rest);
  const auto index = parse_drive_spec(drive.text, state.drives);
  if (!index || !rest_is_empty(drive.rest)) return SetupError::syntax;
  state.result = static_cast<std::int16_t>(drive_type(state.machine.bios().drive_map(), *index));
  ++state.current_line;
  return SetupError::none;
}

// The found label as chklbl compares it: the name joined without its dot.
std::string joined_label(std::string_view found) {
  const std::size_t dot = found.find('.');
  std::string joined(found.substr(0, std::min(dot, kLabelBaseLength)));
  if (dot != std::string_view::npos) joined += found.substr(dot + 1, kLabelExtensionCapacity - 1);
  return joined;
}

SetupError chklbl_command(SetupState& state, std::string_view rest) {
  const Word drive = next_word(rest);
  const auto index = parse_drive_spec(drive.text, state.drives);
  if (!index) return SetupError::syntax;
  const Word label = next_word(drive.rest, kVolumeLabelCapacity);
  if (label.text.empty() || !rest_is_empty(label.rest)) return SetupError::syntax;
  if (*index > kLastDriveIndex) {
    // A drive variable holding a non-letter names no drive: the search cannot be made.
    state.result = kCheckQueryFailed;
  } else {
    const std::string pattern = std::string(1, static_cast<char>('a' + *index)) + ":*.*";
    platform::FindState found;
    const auto error = state.machine.files().find_first(pattern, kVolumeLabelSearch, found);
    if (error == platform::DosError::no_more_files) {
      state.result = kCheckFailed;
    } else if (error != platform::DosError::none) {
      state.result = kCheckQueryFailed;
    } else {
      const bool same = platform::dos_upper(joined_label(found.name)) == platform::dos_upper(label.text);
      state.result = same ? kCheckPassed : kCheckFailed;
    }
  }
  ++state.current_line;
  return SetupError::none;
}

SetupError chkmem_command(SetupState& state, std::string_view rest) {
  const Word kb_word = next_word(rest);
  const auto kb = parse_decimal(kb_word.text, 1, kMaxMemoryDigits);
  if (!kb || !rest_is_empty(kb_word.rest)) return SetupError::syntax;
  const unsigned installed = kMemoryKbBySizeBits[state.machine.bios().work_area_0501() & kMemorySizeBits];
  state.result = *kb > installed ? kCheckFailed : kCheckPassed;
  ++state.current_line;
  return SetupError::none;
}

SetupError inpky_command(SetupState& state, std::string_view rest) {
  if (!rest_is_empty(rest)) return SetupError::syntax;
  // DOS 01h: a key from standard input, echoed to standard output.
  const std::uint8_t key = state.machine.read_char_checked();
  state.machine.write_console(std::string(1, static_cast<char>(key)));
  state.result = key;
  ++state.current_line;
  return SetupError::none;
}

// Program lines.

// Words end only at spaces and tabs: a carriage return inside the line (text mode drops only the
// one before the line feed) is a character of its word, which read_word would not take.
std::vector<std::string> split_arguments(std::string_view text) {
  std::vector<std::string> words;
  for (;;) {
    const auto start = text.find_first_not_of(kArgumentDelimiters);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(kArgumentDelimiters, start), text.size());
    // Cut as read_word cuts: the rest of an over-long word is the next word.
    const std::size_t length = std::min(end - start, kWordCapacity - 1);
    words.emplace_back(text.substr(start, length));
    text.remove_prefix(start + length);
  }
  return words;
}

SetupError program_line(SetupState& state, std::string_view line) {
  const std::string program_text = text_argument(line);
  if (program_text.empty()) return SetupError::syntax;
  std::vector<std::string> words = split_arguments(substitute_drives(program_text, state.drives));
  if (words.size() > kMaxProgramArguments + 1) return SetupError::syntax;
  const auto path = resolve_program(state.machine, words.front());
  if (!path) return SetupError::program_failed;
  const std::vector<std::string> arguments(words.begin() + 1, words.end());
  const platform::ProgramRun run = state.run_program(state.machine, *path, arguments);
  if (!run.started) return SetupError::program_failed;
  // The whole return word: a program that ended other than normally (Ctrl-C, a critical error)
  // has a value above 255, which no "if" takes for an exit code.
  state.result = static_cast<std::int16_t>(run.return_word);
  ++state.current_line;
  return SetupError::none;
}

SetupError run_line(SetupState& state) {
  const std::string_view line = skip_blanks(state.line(state.current_line));
  const Word first = read_word(kWordCapacity, kWordDelimiters, line);
  for (const auto& keyword : kKeywords)
    if (equals_ignoring_case(first.text, keyword.name)) return keyword.handler(state, first.rest);
  if (!first.text.empty() && first.text.front() == ':') {
    if (!rest_is_empty(first.rest)) return SetupError::syntax;
    ++state.current_line;
    return SetupError::none;
  }
  if (!line.empty() && line.front() == ';') {
    ++state.current_line;
    return SetupError::none;
  }
  return program_line(state, line);
}

bool is_program_file(platform::DosFiles& files, const std::string& path) {
  const auto attributes = files.get_attributes(path);
  constexpr std::uint8_t kNotAFile = platform::dos_attribute::directory |
                                     platform::dos_attribute::volume_label | platform::dos_attribute::device;
  return attributes.ok() && (attributes.value & kNotAFile) == 0;
}

}  // namespace

std::optional<std::string> resolve_program(platform::Machine& machine, std::string_view name) {
  if (name.empty() || name.find_first_of("?*") != std::string_view::npos) return std::nullopt;
  const std::size_t separator = last_backslash(name);
  const bool has_drive = name.size() >= 2 && name[1] == ':';
  const bool has_place =
      has_drive || separator != std::string_view::npos || name.find('/') != std::string_view::npos;
  const std::size_t name_start = separator != std::string_view::npos ? separator + 1 : (has_drive ? 2 : 0);
  const std::string_view file_name = name.substr(name_start);
  const std::size_t dot = file_name.find('.');

  std::vector<std::string> candidates;
  if (dot == std::string_view::npos) {
    candidates = {std::string(name) + ".COM", std::string(name) + ".EXE"};
  } else if (equals_ignoring_case(file_name.substr(dot), ".BAT")) {
    return std::nullopt;
  } else {
    candidates = {std::string(name)};
  }

  auto& files = machine.files();
  std::vector<std::string> places = {""};
  if (!has_place) {
    // The current directory, written out in full so that the runner is told where the file is.
    const int drive = files.current_drive();
    const auto current = files.current_directory(drive + 1);
    if (!current.ok()) return std::nullopt;
    places.front() = std::string(1, static_cast<char>('A' + drive)) + ":\\" + current.value;
    if (!current.value.empty()) places.front() += '\\';
    const std::string path = machine.environment("PATH").value_or("");
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find(';'), rest.size());
      std::string directory(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (directory.empty()) continue;
      const bool ends_in_separator =
          directory.back() == ':' || last_backslash(directory) == directory.size() - 1;
      if (!ends_in_separator) directory += '\\';
      places.push_back(std::move(directory));
    }
  }
  for (const auto& place : places)
    for (const auto& candidate : candidates)
      if (is_program_file(files, place + candidate)) return platform::dos_upper(place + candidate);
  return std::nullopt;
}

void setup_fail(SetupState& state, SetupError code) {
  state.script_buffer.reset();
  state.menu_buffer.reset();
  state.config_buffer.reset();
  state.copy_buffer.reset();
  print(state.machine,
        text(Text::new_line) + failure_message(code, state.current_line) + text(Text::new_line));
  print(state.machine, Text::function_keys_shown);
  platform::end_process(0);
}

void run_definition_file(SetupState& state) {
  if (const auto error = load_definition_file(state); error != SetupError::none) setup_fail(state, error);
  if (const auto error = pre_scan(state); error != SetupError::none) setup_fail(state, error);
  state.current_line = 1;
  for (std::uint64_t lines_run = 0; state.current_line <= state.last_line(); ++lines_run) {
    if (state.line_limit && lines_run == *state.line_limit) break;
    if (const auto error = run_line(state); error != SetupError::none) setup_fail(state, error);
  }
  state.lines.clear();
  state.script_buffer.reset();
  print(state.machine, Text::function_keys_shown);
  platform::end_process(0);
}

void run_setup_mode(platform::Machine& machine, ProgramRunner runner) {
  SetupState state(machine, std::move(runner));
  print(machine, Text::mode_start);
  run_drive_selection(state);
  run_definition_file(state);
}

}  // namespace setupini
