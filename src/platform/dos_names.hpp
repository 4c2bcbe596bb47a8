// DOS file names: the 8.3 rules, how DOS makes a name from what a program typed, and the
// fixed-position wildcard matching of find-first.
//
// A DOS name is a Shift-JIS byte string "NAME.EXT": a base of 1 to 8 bytes and an optional
// extension of 1 to 3 bytes, a two-byte character never split across the end of either part.
// Names compare without regard to ASCII case; the second byte of a two-byte character is never
// case-folded (0x61..0x7A are valid trail bytes and are not letters there).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

constexpr std::size_t kDosBaseMax = 8;
constexpr std::size_t kDosExtensionMax = 3;
constexpr std::size_t kFcbNameSize = kDosBaseMax + kDosExtensionMax;

// The 11-byte form of a name or pattern as an FCB and a directory entry hold it: base and
// extension blank-padded, no dot, wildcards expanded to '?'.
using FcbName = std::array<char, kFcbNameSize>;

// A byte DOS accepts in a name outside a two-byte character (wildcards excluded).
bool is_dos_name_byte(std::uint8_t b);

// True for a valid 8.3 name in either case, without wildcards, "." or "..".
bool is_valid_dos_name(std::string_view name);

// ASCII a-z to A-Z, skipping the second byte of every two-byte character.
std::string dos_upper(std::string_view sjis);

// Makes a name as DOS makes it from a path component: blanks at the end of the base (before
// the dot) and at the end of the extension are dropped, a dot with nothing after it goes, a
// base longer than 8 bytes is cut to 8 and an extension longer than 3 to 3 (a two-byte
// character that would cross the cut is dropped whole: "HIGHSCORE.DAT" names HIGHSCOR.DAT),
// the result is upper-cased. nullopt when the base is empty, a part holds a byte DOS refuses
// (beyond the cut too) or a lead byte without its trail byte, or there is a second dot.
std::optional<std::string> make_dos_name(std::string_view typed);

// Expands a pattern (a name that may hold '?' and '*') to the FCB form: '*' fills the rest of
// its part with '?'. Blanks are dropped and over-long parts cut as make_dos_name does; the
// result is upper-case. nullopt when the pattern breaks the rules make_dos_name keeps.
std::optional<FcbName> fcb_pattern(std::string_view pattern);

// The FCB form of a valid name (a name is a pattern without wildcards).
std::optional<FcbName> fcb_name(std::string_view name);

// Matches by the fixed 8.3 positions: a '?' in the pattern matches any byte there, blank
// included, so "????????.???" matches every name and "*" (an empty extension) only names
// without one. Both sides must be upper-case.
bool fcb_match(const FcbName& pattern, const FcbName& name);

// The devices that DOS finds before any file, in any directory, with or without an extension:
// the console, the null device, the clock, the serial ports (AUX is the first) and the
// printer ports (PRN is the first).
enum class DosDevice { con, nul, clock, aux, com1, com2, com3, com4, prn, lpt1, lpt2, lpt3 };
std::optional<DosDevice> dos_device(std::string_view name);

// The device's own name, as a search finds its entry: "NUL", "CLOCK$", "COM1".
std::string_view dos_device_name(DosDevice device);

}  // namespace platform
