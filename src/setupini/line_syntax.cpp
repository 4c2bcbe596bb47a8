#include "setupini/line_syntax.hpp"

#include <algorithm>

#include "platform/sjis.hpp"

namespace setupini {
namespace {

constexpr std::string_view kBlanks = " \t\n\r";
constexpr std::size_t kDriveSpecLength = 2;

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string_view skip_blanks(std::string_view text) {
  const auto start = text.find_first_not_of(kBlanks);
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

Word read_word(std::size_t capacity, std::string_view delimiters, std::string_view text) {
  if (text.empty() || kBlanks.find(text.front()) != std::string_view::npos) return {{}, text};
  std::size_t length = std::min(text.find_first_of(delimiters), text.size());
  length = std::min(length, capacity - 1);
  return {std::string(text.substr(0, length)), text.substr(length)};
}

bool rest_is_empty(std::string_view text) {
  const auto rest = skip_blanks(text);
  return rest.empty() || rest.front() == ';';
}

std::string text_argument(std::string_view text) {
  return read_word(kWordCapacity, kTextDelimiters, skip_blanks(text)).text;
}

std::optional<std::uint8_t> parse_drive_spec(std::string_view word, const DriveVariables& drives) {
  if (word.size() != kDriveSpecLength) return std::nullopt;
  const char first = ascii_upper(word[0]);
  const char second = word[1];
  if (first == '%' && second >= '1' && second <= '3')
    return static_cast<std::uint8_t>(drives[static_cast<std::size_t>(second - '1')][0] - 'A');
  if (first >= 'A' && first <= 'Z' && second == ':') return static_cast<std::uint8_t>(first - 'A');
  return std::nullopt;
}

std::optional<std::uint8_t> parse_drive_line(const SetupState& state, std::string_view line,
                                             std::size_t capacity) {
  const Word word = read_word(capacity, kWordDelimiters, skip_blanks(line));
  const auto index = parse_drive_spec(word.text, state.drives);
  if (!index || !rest_is_empty(word.rest)) return std::nullopt;
  return index;
}

char drive_letter(std::uint8_t index) { return static_cast<char>('A' + index); }

std::string substitute_drives(std::string_view text, const DriveVariables& drives) {
  std::string out(text);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '%' || out[i + 1] < '1' || out[i + 1] > '3') continue;
    const auto& drive = drives[static_cast<std::size_t>(out[i + 1] - '1')];
    out[i] = drive[0];
    out[i + 1] = drive[1];
    ++i;
  }
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

std::optional<unsigned> parse_decimal(std::string_view word, std::size_t min_digits, std::size_t max_digits) {
  if (word.size() < min_digits || word.size() > max_digits) return std::nullopt;
  unsigned value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

bool is_section_header(std::string_view line) {
  return equals_ignoring_case(read_word(kWordCapacity, kWordDelimiters, skip_blanks(line)).text, "rem");
}

bool section_ends_at(const SetupState& state, int line_number) {
  return line_number > state.last_line() || is_section_header(state.line(line_number));
}

bool starts_character(std::string_view text, std::size_t position) {
  std::size_t i = 0;
  while (i < position) i += platform::sjis::is_lead(text[i]) ? 2 : 1;
  return i == position;
}

std::size_t last_backslash(std::string_view text) {
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); i += platform::sjis::is_lead(text[i]) ? 2 : 1)
    if (text[i] == '\\') found = i;
  return found;
}

}  // namespace setupini
