// The key presses of the machine, and key scripts: scripted sessions of them.
//
// A key script is UTF-8 text. Each character is one key press (a full-width character is one
// key of two Shift-JIS bytes). Braces name what a character cannot say:
//   {Enter} {Esc} {BS} {Tab} {CtrlC}    keys with a fixed byte (0x0D 0x1B 0x08 0x09 0x03)
//   {Up} {Down} {Left} {Right} {Ins} {Del} {RollUp} {RollDown}
//                                       cursor and editing keys: they produce what is assigned
//                                       to them when they are typed
//   {Stop}                              STOP: no byte, only a held key in the key matrix
//   {xHH}                               one key producing the raw byte HH (two hex digits)
//   {Snap}                              not a key: a screen snapshot
//   {Swap A} {Eject A} {Protect A} {Unprotect A}
//                                       not keys: act on the medium of a drive (any letter)
//   {{                                  a literal '{' key
// Everything else in braces is an error, as is a character without a Shift-JIS form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The cursor and editing keys, numbered as the DOS extension's key-assignment service
// numbers them.
enum class EditKey : std::uint8_t {
  roll_up = 21,
  roll_down = 22,
  ins = 23,
  del = 24,
  up = 25,
  left = 26,
  right = 27,
  down = 28,
};

enum class KeyKind : std::uint8_t {
  character,     // bytes: one byte, or lead and trail of a full-width character
  edit,          // edit: produces its current assignment, possibly nothing
  ctrl_c,        // the byte 0x03; also CTRL+C held in the key matrix
  stop,          // no byte; STOP held in the key matrix
  machine_menu,  // F11 at the host terminal: the machine's own drive menu, never typed
};

struct KeyPress {
  KeyKind kind = KeyKind::character;
  std::string bytes;            // kind character only
  EditKey edit = EditKey::ins;  // kind edit only

  static KeyPress character(std::string_view sjis_bytes) {
    return {KeyKind::character, std::string(sjis_bytes)};
  }
  static KeyPress byte(std::uint8_t b) { return character(std::string(1, static_cast<char>(b))); }
  static KeyPress of(EditKey key) { return {KeyKind::edit, {}, key}; }
  static KeyPress of(KeyKind kind) { return {kind, {}}; }
  bool operator==(const KeyPress&) const = default;
};

constexpr std::uint8_t kCtrlCByte = 0x03;

// What happens to the medium of a removable drive, as a person would do it at the drive.
enum class MediumAction : std::uint8_t {
  swap,       // insert the next medium of the drive (or the same one again)
  eject,      // no medium: the next access is not ready
  protect,    // write-protect the medium
  unprotect,  // remove the write protection
};

struct ScriptItem {
  enum class Kind : std::uint8_t { key, snap, medium };
  Kind kind = Kind::key;
  KeyPress key;                              // kind key
  MediumAction medium = MediumAction::swap;  // kind medium
  char drive = 'A';                          // kind medium: upper-case drive letter

  bool operator==(const ScriptItem&) const = default;
};

// Parses a key script. Throws std::invalid_argument naming the line and column (1-based,
// counted in characters) of the first fault: malformed UTF-8, a character without a
// Shift-JIS form, an unknown or unterminated {...}.
std::vector<ScriptItem> parse_key_script(std::string_view utf8);

}  // namespace platform
