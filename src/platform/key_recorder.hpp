// Recording of the keys a person types (TORVA_RECORD), as a key script (key_script.hpp) that
// types the same keys when it is replayed with TORVA_KEYS_FILE.
//
// The keyboard records a key when the program takes its last byte, so that the script holds
// exactly the keys the program consumed, in the order it consumed them: keys emptied from the
// type-ahead buffer unread, or dropped because it was full, are not in it, since a replay types
// each key only when the program waits for one. CTRL+C and STOP act through the key matrix as
// soon as they are pressed, so they are recorded when they are typed. A change of medium made
// with the machine's drive menu is recorded as {Swap A}, {Eject A}, {Protect A} or
// {Unprotect A} in place of the menu's keys. Nothing is added at the end (no line end).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/key_script.hpp"

namespace platform {

// The key-script text of one key: a name in braces for the named keys, {{ for a brace, the
// character itself (UTF-8) when its bytes convert to one and back, {xNN} for each byte of
// anything else. Empty for the machine's own menu key, which no script types.
std::string key_script_text(const KeyPress& key);
std::string key_script_text(MediumAction action, char drive_letter);

class KeyRecorder {
 public:
  // Starts the file afresh, or (continue_file: a child program on the same machine) goes on
  // at its end. Throws std::runtime_error when the file cannot be written.
  KeyRecorder(std::filesystem::path file, bool continue_file);

  void key(const KeyPress& key) { put(key_script_text(key)); }
  void medium(MediumAction action, char drive_letter) { put(key_script_text(action, drive_letter)); }
  void snap() { put("{Snap}"); }

  // The first write that failed, as a message; empty while every write has succeeded.
  const std::string& error() const { return error_; }

 private:
  void put(std::string_view text);

  std::filesystem::path file_;
  std::ofstream out_;
  std::string error_;
};

}  // namespace platform
