// The pieces every handler of the SETUP.INI mode reads its lines with: blanks, words, text
// arguments, drive specifications and the drive variables in texts.
//
// Texts are Shift-JIS. None of the delimiters (blank, tab, ";", "=", ",", LF), "%" or ":" can
// be the second byte of a two-byte character, so words split byte by byte; the "^" marker and
// "\" can, and the helpers that look for them step over two-byte characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "setupini/setup_state.hpp"

namespace setupini {

// Delimiter sets of read_word.
constexpr std::string_view kWordDelimiters = " \t;\n";
constexpr std::string_view kTextDelimiters = "\n;";  // a text argument: to the line end or a comment
constexpr std::string_view kArgumentDelimiters = " \t";
constexpr std::string_view kConfigKeyDelimiters = " \t;=\n";
constexpr std::string_view kFcbsFirstDelimiters = " \t,\n";

// Capacities of read_word: a word keeps at most capacity - 1 characters.
constexpr std::size_t kWordCapacity = 100;  // words and texts of the definition file
constexpr std::size_t kConfigLineCapacity = 256;

// Skips space, tab, LF and CR.
std::string_view skip_blanks(std::string_view text);

struct Word {
  std::string text;
  std::string_view rest;  // what follows the characters copied
};

// A text that starts with a blank (space, tab, CR, LF) gives an empty word and does not move.
// Otherwise the word runs to the first delimiter or the end, cut to capacity - 1 characters;
// the rest starts after the characters copied, so the remainder of an over-long word stays.
Word read_word(std::size_t capacity, std::string_view delimiters, std::string_view text);

// After skip_blanks, the end of the text or a ";".
bool rest_is_empty(std::string_view text);

// From the first non-blank character to the line end or ";", at most kWordCapacity - 1.
std::string text_argument(std::string_view text);

// A two-character word: "%1", "%2", "%3" give the index of the letter that drive variable
// holds (letter - 'A' as an unsigned byte, so a variable holding a non-letter gives an index
// above 25); "X:" gives X - 'A' for X from A to Z, in either case. nullopt otherwise.
std::optional<std::uint8_t> parse_drive_spec(std::string_view word, const DriveVariables& drives);
constexpr std::uint8_t kLastDriveIndex = 25;

// A drive line of a data section: one drive specification (read with capacity) and nothing
// else but blanks or a comment.
std::optional<std::uint8_t> parse_drive_line(const SetupState& state, std::string_view line,
                                             std::size_t capacity);

// The drive letter of an index; for an index above 25 the drive variable's own byte, which
// DOS refuses as a drive.
char drive_letter(std::uint8_t index);

// Every "%1", "%2", "%3" replaced by that drive variable; any other "%" stays.
std::string substitute_drives(std::string_view text, const DriveVariables& drives);

// ASCII letters compared without regard to case; other bytes as they are.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// A word of min_digits to max_digits decimal digits and nothing else.
std::optional<unsigned> parse_decimal(std::string_view word, std::size_t min_digits, std::size_t max_digits);

// A line whose first word is "rem", which the pre-scan has made sure is a section header.
bool is_section_header(std::string_view line);

// A data section runs up to the next section header; the end of the file ends it too.
bool section_ends_at(const SetupState& state, int line_number);

// True when the byte at position is a character of its own, not the second byte of a
// two-byte character.
bool starts_character(std::string_view text, std::size_t position);

// The position of the last "\" that is a character of its own; npos when none.
std::size_t last_backslash(std::string_view text);

}  // namespace setupini
