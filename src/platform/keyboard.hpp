// The machine's keyboard: key assignments, the type-ahead buffer, the key matrix, and the
// two things that type into them (a key script, or the host terminal).
//
// The type-ahead buffer holds up to kTypeAheadKeys key presses. A key press is the bytes it
// produced when it was typed: one byte, a full-width character's lead and trail (always kept
// together), or a cursor key's whole assigned string. A key typed into a full buffer is
// dropped, and the bell rings the next time the program looks at the keyboard.
//
// Reads and polls are the DOS console's: they hand out one byte at a time and are called
// from the program's thread only. The key-matrix queries may be called from anywhere and cost
// one relaxed atomic load each.
//
// Key script (see key_script.hpp). Keys are typed just in time, as a person types while the
// program waits: the next scripted key enters the buffer when the program makes a blocking
// read on an empty buffer, or polls (or checks) and finds it empty for the second time in a
// row with no read in between; such a poll returns the key it typed. {Snap} and the medium
// actions run at the start of the next read, poll or check once every key before them has
// left the buffer (at the start of a script: the first read, poll or check). The key matrix
// shows CTRL+C or STOP held exactly while {CtrlC} or {Stop} is the next item of the script.
// When the program waits (as above) and the script has no key left, the program ends with
// kKeyScriptExhaustedStatus and "key script exhausted".
//
// Host terminal. A background thread reads the descriptor (whose mode belongs to whoever
// opened it), decodes it (host_keys.hpp) and types into the buffer. A terminal sends no key
// releases, so CTRL+C and STOP count as held from their press until kHeldKeyTime has passed
// since the last press of that key, or (CTRL+C) until the program takes the 0x03 byte it
// produced. F11 is the machine's own key: it goes to the machine_key hook, not the buffer.
// When input has ended (end of file, or a read error) and the program waits (a blocking read
// on an empty buffer, or a second empty poll in a row), the program ends with status 124 and
// "keyboard input ended"; the keys already typed are still read first.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_recorder.hpp"
#include "platform/key_script.hpp"

namespace platform {

// The strings that the cursor and editing keys produce (the DOS extension's key numbers 21 to
// 28). Each entry is 16 bytes: the string, a zero byte, zeros to the end.
class KeyAssignments {
 public:
  static constexpr int kFirstKeyNumber = 21;
  static constexpr int kLastKeyNumber = 28;
  static constexpr std::size_t kKeyCount = kLastKeyNumber - kFirstKeyNumber + 1;
  static constexpr std::size_t kEntryBytes = 16;
  using Entry = std::array<std::uint8_t, kEntryBytes>;

  // The machine's defaults: ↑ 0x0B, ↓ 0x0A, ← 0x08, → 0x0C, DEL 0x7F; ROLL UP, ROLL DOWN
  // and INS produce nothing.
  KeyAssignments();

  // Both refuse a key number outside 21..28 by returning false and touching nothing, as the
  // service leaves the buffer alone for a key it does not have. set keeps the bytes before the
  // first zero, at most kEntryBytes - 1 of them, so that every entry stays zero-terminated.
  bool get(int key_number, std::span<std::uint8_t, kEntryBytes> out) const;
  bool set(int key_number, std::span<const std::uint8_t, kEntryBytes> in);

  // The bytes the key produces now; empty when it produces nothing.
  std::string_view produced(EditKey key) const;

  bool operator==(const KeyAssignments&) const = default;

 private:
  std::array<Entry, kKeyCount> entries_{};
};

// How the keyboard reaches the rest of the machine. Every hook may be empty (then that thing
// does not happen), and every hook is called on the program's thread, from inside a read,
// poll or check, with no lock held (a hook may read the keyboard itself).
struct KeyboardHooks {
  std::function<void(bool waiting)> present;  // before a blocking wait (true), on a poll (false)
  std::function<void()> snapshot;             // {Snap}
  std::function<void(MediumAction action, char drive_letter)> medium;  // {Swap A} ..., upper case
  std::function<void()> machine_key;                                   // F11 pressed at the host terminal
  std::function<void()> bell;  // a key was dropped because the buffer was full
};

// What a program hands to a child that continues on the same machine, and takes back when it
// has ended: where the keyboard is in its session of keys.
struct KeyboardState {
  struct TypedKey {
    std::string bytes;      // never empty
    std::size_t taken = 0;  // bytes already handed out, fewer than bytes.size()
    bool ctrl_c = false;    // typed by CTRL+C at the terminal
    bool operator==(const TypedKey&) const = default;
  };
  std::vector<ScriptItem> script;  // the key script from its next item on; empty without a script
  std::vector<TypedKey> typed;     // the type-ahead buffer, oldest first
  int machine_keys_pending = 0;    // F11 presses not yet carried out
  bool bell_pending = false;       // a key was dropped and the bell has not rung yet
  int empty_polls = 0;             // empty polls in a row (0 .. Keyboard::kEmptyPollsToWait)
  bool operator==(const KeyboardState&) const = default;
};

// The host descriptor to read keys from; not owned, and left open.
struct TerminalInput {
  int fd = -1;
};

class Keyboard {
 public:
  static constexpr std::size_t kTypeAheadKeys = 16;
  static constexpr std::chrono::milliseconds kHeldKeyTime{250};
  // The empty polls in a row after which the program is taken to be waiting for a key.
  static constexpr int kEmptyPollsToWait = 2;

  explicit Keyboard(std::vector<ScriptItem> script, KeyboardHooks hooks = {});
  // Starts the input thread; throws std::system_error when the host refuses a thread or fd.
  explicit Keyboard(TerminalInput terminal, KeyboardHooks hooks = {});
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // DOS 06h with DL = FFh: the next byte, or nullopt without waiting.
  std::optional<std::uint8_t> poll();
  // DOS 0Bh: whether a byte is waiting; takes nothing.
  bool check();
  // DOS 01h, 07h, 08h: the next byte, waiting for one. Ends the program when no key can come.
  std::uint8_t read();
  // DOS 0Ch: empties the buffer.
  void flush();
  // The program is ending and empties the buffer by polling: from now on polls take only what
  // is already typed, and never type a scripted key or count as waiting for one.
  void stop_typing() { typing_stopped_ = true; }

  // The key matrix: CTRL held together with C, and STOP.
  bool ctrl_c_held() const noexcept { return ctrl_c_held_.load(std::memory_order_relaxed); }
  bool stop_held() const noexcept { return stop_held_.load(std::memory_order_relaxed); }

  // The key-assignment service; see KeyAssignments. A key produces what is assigned to it at
  // the moment it is typed.
  bool get_assignment(int key_number, std::span<std::uint8_t, KeyAssignments::kEntryBytes> out) const;
  bool set_assignment(int key_number, std::span<const std::uint8_t, KeyAssignments::kEntryBytes> in);
  KeyAssignments assignments() const;
  void set_assignments(const KeyAssignments& assignments);

  // The hand-over to a child on the same machine and back. adopt_state replaces the script's
  // remaining items, the buffer (keys the terminal typed into it before are replaced too) and
  // what is pending; it throws std::invalid_argument, changing nothing, when the state holds
  // script items and this keyboard reads the terminal, or holds more than kTypeAheadKeys typed
  // keys, a typed key that is empty or wholly taken, or counts out of their ranges.
  KeyboardState state() const;
  void adopt_state(KeyboardState state);

  // Stop and restart reading the terminal around a child program that uses it; the buffer
  // keeps its keys, and no key is held while suspended. A blocking read on an empty buffer
  // while suspended could never end and throws std::logic_error. Nothing to do for a script;
  // resume after input has ended does not read again.
  void suspend();
  void resume();

  // Recording (key_recorder.hpp): from now on every key the program takes, and every CTRL+C
  // and STOP typed, goes to the recorder; the scripted {Snap} and medium actions too, when
  // they are carried out. While paused (the machine's drive menu reads its own keys) nothing is
  // recorded but the medium changes the menu makes. recording_error() is the recorder's first
  // failed write, empty when there is none or no recorder.
  void record_to(std::unique_ptr<KeyRecorder> recorder);
  void pause_recording(bool paused);
  void record_medium(MediumAction action, char drive_letter);
  std::string recording_error() const;

 private:
  class Reader;

  struct TypedKey {
    std::string bytes;      // never empty
    std::size_t taken = 0;  // bytes already handed out
    bool ctrl_c = false;    // typed by CTRL+C at the terminal
    KeyPress key;           // what was typed, for the recorder
  };

  std::optional<std::uint8_t> look(bool take);
  void carry_out_due();
  void type_next_scripted();
  void show_next_scripted_in_matrix();
  [[noreturn]] void end_of_input();
  // Under mutex_:
  std::optional<std::uint8_t> next_byte_locked(bool take);
  bool type_locked(const KeyPress& key);

  KeyboardHooks hooks_;
  const bool scripted_;

  // Program thread only.
  std::vector<ScriptItem> script_;
  std::size_t next_item_ = 0;
  int empty_polls_ = 0;
  bool typing_stopped_ = false;

  // Shared with the input thread, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable key_typed_;
  std::deque<TypedKey> buffer_;
  KeyAssignments assignments_;
  int machine_keys_pending_ = 0;
  bool bell_pending_ = false;
  bool input_ended_ = false;
  std::string end_message_;
  std::unique_ptr<KeyRecorder> recorder_;
  bool recording_paused_ = false;

  std::atomic<bool> ctrl_c_held_{false};
  std::atomic<bool> stop_held_{false};

  const int terminal_fd_ = -1;
  std::unique_ptr<Reader> reader_;  // last: stopped before the state it types into goes
};

}  // namespace platform
