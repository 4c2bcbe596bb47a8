#include "setupini/startup_files.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "setupini/dos_text.hpp"
#include "setupini/line_syntax.hpp"

namespace setupini {
namespace {

// What each written file reports its failures as.
struct FileCodes {
  SetupError create;
  SetupError write;
  SetupError close;
};

constexpr FileCodes kAutoexecCodes{SetupError::autoexec_create, SetupError::autoexec_write,
                                   SetupError::autoexec_close};
constexpr FileCodes kConfigCodes{SetupError::config_create, SetupError::config_write,
                                 SetupError::config_close};
constexpr FileCodes kDeviceCodes{SetupError::device_create, SetupError::device_write,
                                 SetupError::device_close};
constexpr FileCodes kConditionCodes{SetupError::condition_create, SetupError::condition_write,
                                    SetupError::condition_close};

enum class Setting : std::uint8_t { buffers, fcbs, files, lastdrive };
constexpr std::size_t kSettingCount = 4;
// Also the order in which settings the old file lacks are appended.
constexpr std::array<std::string_view, kSettingCount> kSettingNames = {"buffers", "fcbs", "files",
                                                                       "lastdrive"};
constexpr std::array<std::string_view, kSettingCount> kSettingKeys = {
    "BUFFERS=", "FCBS=", "FILES=", "LASTDRIVE="};

constexpr std::size_t kMaxBuffersDigits = 2;
constexpr std::size_t kMaxFcbsDigits = 3;
constexpr std::size_t kMaxFilesDigits = 3;
constexpr std::size_t kMaxDriveSpecDigits = 1;

// A setting's value: one number, the FCBS pair, or the LASTDRIVE letter (as its code, for the
// comparison in upper case). The texts are what was written.
struct SettingValue {
  std::string text;
  unsigned number = 0;
  std::string second_text;
  unsigned second = 0;
};

struct Request {
  bool requested = false;
  bool seen = false;
  SettingValue value;
};

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<Setting> setting_named(std::string_view word) {
  for (std::size_t i = 0; i < kSettingCount; ++i)
    if (equals_ignoring_case(word, kSettingNames[i])) return static_cast<Setting>(i);
  return std::nullopt;
}

std::optional<SettingValue> number_value(std::string_view text, std::size_t capacity, std::size_t max_digits,
                                         std::string_view& rest) {
  const Word word = read_word(capacity, kWordDelimiters, text);
  const auto number = parse_decimal(word.text, 1, max_digits);
  if (!number) return std::nullopt;
  rest = word.rest;
  return SettingValue{word.text, *number, {}, 0};
}

// After the keyword: blanks, "=", blanks and the value. In a line of the definition file only
// blanks or a comment may follow; in a line of the old CONFIG.SYS the rest is not examined.
std::optional<SettingValue> parse_value(Setting setting, std::string_view after_keyword, std::size_t capacity,
                                        bool whole_line) {
  std::string_view text = skip_blanks(after_keyword);
  if (text.empty() || text.front() != '=') return std::nullopt;
  text = skip_blanks(text.substr(1));
  std::string_view rest;
  std::optional<SettingValue> value;
  switch (setting) {
    case Setting::buffers:
      value = number_value(text, capacity, kMaxBuffersDigits, rest);
      break;
    case Setting::files:
      value = number_value(text, capacity, kMaxFilesDigits, rest);
      break;
    case Setting::lastdrive: {
      const Word word = read_word(capacity, kWordDelimiters, text);
      const char letter = word.text.size() == kMaxDriveSpecDigits ? ascii_upper(word.text[0]) : '\0';
      if (letter < 'A' || letter > 'Z') return std::nullopt;
      value = SettingValue{word.text, static_cast<unsigned>(letter), {}, 0};
      rest = word.rest;
      break;
    }
    case Setting::fcbs: {
      const Word first = read_word(capacity, kFcbsFirstDelimiters, text);
      const auto first_number = parse_decimal(first.text, 1, kMaxFcbsDigits);
      if (!first_number) return std::nullopt;
      std::string_view after = skip_blanks(first.rest);
      if (after.empty() || after.front() != ',') return std::nullopt;
      const Word second = read_word(capacity, kWordDelimiters, skip_blanks(after.substr(1)));
      const auto second_number = parse_decimal(second.text, 1, kMaxFcbsDigits);
      if (!second_number) return std::nullopt;
      value = SettingValue{first.text, *first_number, second.text, *second_number};
      rest = second.rest;
      break;
    }
  }
  if (!value || (whole_line && !rest_is_empty(rest))) return std::nullopt;
  return value;
}

// A file-name line: one word, not "rem"; a leading "%1", "%2" or "%3" names that drive.
std::optional<std::string> file_name_line(const SetupState& state, std::string_view line) {
  const Word word = read_word(kWordCapacity, kWordDelimiters, skip_blanks(line));
  if (word.text.empty() || equals_ignoring_case(word.text, "rem") || !rest_is_empty(word.rest))
    return std::nullopt;
  std::string name = word.text;
  if (name.size() >= 2 && name[0] == '%' && name[1] >= '1' && name[1] <= '3')
    name.replace(0, 2, state.drives[static_cast<std::size_t>(name[1] - '1')]);
  return name;
}

std::string root_file(std::uint8_t drive_index, std::string_view name) {
  return std::string(1, drive_letter(drive_index)) + ":\\" + std::string(name);
}

// What a content line contributes: its text and a line end (a blank or comment line gives an
// empty line).
std::string content(std::string_view line) { return text_argument(line) + "\n"; }

SetupError finish(ReplacementFile& file, const FileCodes& codes) {
  if (!file.write_end_of_file()) return codes.write;
  if (!file.close()) return codes.close;
  // The old file could not be taken away or the new one not put in its place: the file was not
  // made.
  if (!file.replace()) return codes.create;
  return SetupError::none;
}

// Writes the text of every line from the current one up to the next header, where the current
// line ends. A section without such lines is refused before the old file is touched.
SetupError write_section_file(SetupState& state, const std::string& path, const FileCodes& codes) {
  if (section_ends_at(state, state.current_line)) return SetupError::syntax;
  ReplacementFile file(state.machine.files(), path);
  if (!file.create()) return codes.create;
  for (; !section_ends_at(state, state.current_line); ++state.current_line)
    if (!file.write(content(state.line(state.current_line)))) return codes.write;
  return finish(file, codes);
}

// Reads the old CONFIG.SYS into the CONFIG.SYS buffer; lines keep their own line ends.
SetupError read_old_config(SetupState& state, const std::string& path, std::uint32_t size,
                           std::vector<std::string_view>& old_lines) {
  if (size > kMaxConfigBytes) return SetupError::config_too_large;
  state.config_buffer = ArenaBlock::take(state.machine.memory(), size + kConfigBufferExtraBytes);
  if (!state.config_buffer) return SetupError::config_memory;
  DosFile file = DosFile::open(state.machine.files(), path, platform::OpenAccess::read).value;
  if (!file.is_open()) return SetupError::config_open;
  TextReader reader(file, kTextChunkBytes);
  const std::span<char> buffer = state.config_buffer->bytes();
  std::size_t used = 0;
  std::array<char, kMaxConfigLineLength> line{};
  for (;;) {
    const std::size_t length = read_line(reader, line);
    if (length == 0) break;
    const bool too_long = line[length - 1] != '\n' && length == kMaxConfigLineLength - 1 && !reader.at_end();
    if (too_long || old_lines.size() == kMaxConfigLines) return SetupError::config_format;
    std::copy_n(line.begin(), length, buffer.begin() + static_cast<std::ptrdiff_t>(used));
    old_lines.emplace_back(buffer.data() + used, length);
    used += length;
  }
  // A CONFIG.SYS that cannot be read to its end is not rewritten from a part of it.
  if (reader.failed()) return SetupError::config_open;
  if (file.close() != platform::DosError::none) return SetupError::config_close;
  return SetupError::none;
}

// The line that takes an old setting line's place: the old line itself unless the request
// raises the value.
std::optional<std::string> merged_line(Setting setting, const Request& request, std::string_view old_line,
                                       std::string_view after_keyword) {
  if (!request.requested) return std::string(old_line);
  const auto old = parse_value(setting, after_keyword, kConfigLineCapacity, false);
  if (!old) return std::nullopt;
  const SettingValue& wanted = request.value;
  const std::string key(kSettingKeys[static_cast<std::size_t>(setting)]);
  if (setting == Setting::fcbs) {
    const bool raise_first = old->number < wanted.number;
    const bool raise_second = old->second < wanted.second;
    if (!raise_first && !raise_second) return std::string(old_line);
    return key + (raise_first ? wanted.text : old->text) + "," +
           (raise_second ? wanted.second_text : old->second_text) + "\n";
  }
  if (old->number < wanted.number) return key + wanted.text + "\n";
  return std::string(old_line);
}

std::string appended_line(Setting setting, const SettingValue& value) {
  std::string line(kSettingKeys[static_cast<std::size_t>(setting)]);
  line += value.text;
  if (setting == Setting::fcbs) line += "," + value.second_text;
  return line + "\n";
}

SetupError merge_config(SetupState& state, std::uint8_t drive, const std::string& device_path) {
  auto& files = state.machine.files();
  const std::string config_path = root_file(drive, "CONFIG.SYS");
  const int first_line = state.current_line;

  std::vector<std::string_view> old_lines;
  const auto old_size = find_file(files, config_path);
  if (old_size)
    if (const auto error = read_old_config(state, config_path, *old_size, old_lines);
        error != SetupError::none)
      return error;

  std::array<Request, kSettingCount> requests{};
  if (section_ends_at(state, state.current_line)) return SetupError::syntax;
  for (; !section_ends_at(state, state.current_line); ++state.current_line) {
    const Word key =
        read_word(kWordCapacity, kConfigKeyDelimiters, skip_blanks(state.line(state.current_line)));
    const auto setting = setting_named(key.text);
    if (!setting) continue;
    const auto value = parse_value(*setting, key.rest, kWordCapacity, true);
    if (!value) return SetupError::syntax;
    auto& request = requests[static_cast<std::size_t>(*setting)];
    request.requested = true;
    request.value = *value;
  }

  ReplacementFile config(files, config_path);
  if (!config.create()) return SetupError::config_create;
  for (const std::string_view old_line : old_lines) {
    const Word key = read_word(kConfigLineCapacity, kConfigKeyDelimiters, skip_blanks(old_line));
    if (equals_ignoring_case(key.text, "rem")) continue;
    std::string line(old_line);
    if (const auto setting = setting_named(key.text)) {
      auto& request = requests[static_cast<std::size_t>(*setting)];
      request.seen = true;
      const auto merged = merged_line(*setting, request, old_line, key.rest);
      if (!merged) return SetupError::config_grammar;
      line = *merged;
    }
    if (!config.write(line)) return SetupError::config_write;
  }
  // An appended line must not run on from an old last line that has no line end.
  const bool appending =
      std::any_of(requests.begin(), requests.end(), [](auto& r) { return r.requested && !r.seen; });
  if (appending && !old_lines.empty() && old_lines.back().back() != '\n' && !config.write("\n"))
    return SetupError::config_write;
  state.config_buffer.reset();
  for (std::size_t i = 0; i < kSettingCount; ++i)
    if (requests[i].requested && !requests[i].seen &&
        !config.write(appended_line(static_cast<Setting>(i), requests[i].value)))
      return SetupError::config_write;
  if (const auto error = finish(config, kConfigCodes); error != SetupError::none) return error;

  ReplacementFile device(files, device_path);
  if (!device.create()) return SetupError::device_create;
  for (state.current_line = first_line; !section_ends_at(state, state.current_line); ++state.current_line) {
    const std::string_view line = state.line(state.current_line);
    const Word key = read_word(kWordCapacity, kConfigKeyDelimiters, skip_blanks(line));
    if (equals_ignoring_case(key.text, "device") && !device.write(content(line)))
      return SetupError::device_write;
  }
  return finish(device, kDeviceCodes);
}

}  // namespace

SetupError auto_section(SetupState& state) {
  ++state.current_line;
  if (!state.create_mode()) {
    // Merge mode leaves AUTOEXEC.BAT alone; the section still needs a line.
    if (section_ends_at(state, state.current_line)) return SetupError::syntax;
    while (!section_ends_at(state, state.current_line)) ++state.current_line;
    return SetupError::none;
  }
  const auto drive = parse_drive_line(state, state.line(state.current_line), kWordCapacity);
  if (!drive) return SetupError::syntax;
  ++state.current_line;
  return write_section_file(state, root_file(*drive, "AUTOEXEC.BAT"), kAutoexecCodes);
}

SetupError env_section(SetupState& state) {
  ++state.current_line;
  const auto name = file_name_line(state, state.line(state.current_line));
  if (!name) return SetupError::syntax;
  ++state.current_line;
  return write_section_file(state, *name, kConditionCodes);
}

SetupError config_section(SetupState& state) {
  ++state.current_line;
  const auto drive = parse_drive_line(state, state.line(state.current_line), kConfigLineCapacity);
  if (!drive) return SetupError::syntax;
  ++state.current_line;
  const auto device_path = file_name_line(state, state.line(state.current_line));
  if (!device_path) return SetupError::syntax;
  ++state.current_line;
  if (state.create_mode()) return write_section_file(state, root_file(*drive, "CONFIG.SYS"), kConfigCodes);
  return merge_config(state, *drive, *device_path);
}

}  // namespace setupini
