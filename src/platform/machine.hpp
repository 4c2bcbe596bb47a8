// The emulated target machine: one object that owns every service the programs call.
//
// Nothing above src/platform/ includes a host header, opens a host path or touches the
// terminal: the programs see DOS (files, drives, console functions, memory, vectors), the
// BIOS (keyboard matrix, CRT mode, timer, work areas) and text video memory, all here.
// The test interface (key scripts, console log, screen snapshots, the instant clock) is wired
// in by MachineSettings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "platform/bios.hpp"
#include "platform/console_device.hpp"
#include "platform/installer_file.hpp"
#include "platform/key_script.hpp"
#include "platform/memory_arena.hpp"
#include "platform/profile.hpp"
#include "platform/vectors.hpp"

namespace platform {

class TextScreen;
class ConsoleDriver;
class Keyboard;
class Terminal;
class DosFiles;
struct MachineState;

// How this run meets the host, from the environment (see from_environment).
struct MachineSettings {
  std::optional<std::string> key_script;             // TORVA_KEYS, or the text of TORVA_KEYS_FILE
  std::optional<std::filesystem::path> console_log;  // TORVA_CONSOLE_LOG
  std::optional<std::filesystem::path> screen_dump;  // TORVA_SCREEN_DUMP
  Bios::ClockMode clock = Bios::ClockMode::real;     // TORVA_CLOCK=instant
  bool use_terminal = true;                          // draw on the host terminal when standard output is one
  int input_fd = 0;                                  // host keyboard input, when there is no key script
  int output_fd = 1;                                 // the terminal, or where the final screen's text goes
  std::filesystem::path host_cwd;                    // the host's current directory at start
  // The running program's own file: its DOS name and the host file behind it.
  std::string program_name = "TORVA.EXE";
  std::filesystem::path program_host_file;
  // The DOS file the machine shows for the program instead of its host file (the installer's
  // own, installer_file.hpp); a copy of it started on the machine runs the program again.
  std::optional<BuiltInFile> program_dos_file;
  std::uint32_t program_image_bytes = 0;  // what the program's own image takes of DOS memory
  // Receives every console byte as the console log does (tests).
  std::function<void(std::string_view)> console_observer;
  // The machine state that a parent program of this machine layer handed over
  // (TORVA_MACHINE_STATE): this run is its child, continues on that machine, and writes the
  // state back when it finishes.
  std::optional<std::filesystem::path> inherited_state;
  // TORVA_RECORD: the file that receives the keys of this run as a key script
  // (key_recorder.hpp); a child on the same machine goes on at its end.
  std::optional<std::filesystem::path> record_file;
  // TORVA_PREVIEW_DRIVES (preview.hpp): this run is a preview's, on copies of the drives.
  std::optional<std::filesystem::path> preview_map;

  // Reads the TORVA_* variables; throws std::runtime_error for an unreadable TORVA_KEYS_FILE.
  static MachineSettings from_environment();
};

class Machine : private ConsoleDevice {
 public:
  Machine(MachineProfile profile, MachineSettings settings);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineProfile& profile() const { return profile_; }
  Vectors& vectors() { return vectors_; }
  Bios& bios() { return *bios_; }
  const Bios& bios() const { return *bios_; }
  MemoryArena& memory() { return *memory_; }
  TextScreen& screen() { return *screen_; }
  ConsoleDriver& console() { return *console_; }
  Keyboard& keyboard() { return *keyboard_; }
  DosFiles& files() { return *files_; }

  // DOS console functions.
  std::uint8_t direct_console_io(std::uint8_t dl);  // 06h: DL=0xFF reads without waiting (0: none)
  bool key_available();                             // 0Bh
  void flush_keyboard();                            // 0Ch
  void write_console(std::string_view bytes);       // standard output of a program (handle 1)

  // DOS 30h: major * 100 + minor.
  int dos_version() const { return profile_.dos_version; }
  // The emulated DOS environment (PATH, COMSPEC, DOSDIR, ...); names compare in upper case.
  std::optional<std::string> environment(std::string_view name) const;

  // DOS extension INT DCh CL=0Ch / 0Dh: the string that key 21..28 produces.
  void read_key_assignment(int key_number, std::span<std::uint8_t, 16> buffer) const;
  void write_key_assignment(int key_number, std::span<const std::uint8_t, 16> buffer);

  // Brings the host terminal up to date with the screen; without force, at most every few
  // milliseconds, so that a program that polls in a loop does not spend its time drawing.
  void present(bool force);
  // Waits for the next timer interrupt, the screen drawn first.
  void wait_for_timer();

  // Writes a snapshot line to the screen dump, when one is kept.
  void snapshot();
  // At the end of the outermost program: the last snapshot, and the final screen as text
  // when standard output is not a terminal. Called once, by main. Throws std::runtime_error
  // when the key recording (TORVA_RECORD) could not be written.
  void finish();

  // DOS's Ctrl-C check, as the console functions other than 06h and 07h make it: CTRL+C or
  // STOP held in the key matrix raises INT 23h (raise_break).
  void check_break();
  // DOS 08h with that check: a 0x03 byte read raises INT 23h, and the read starts again when
  // the handler lets the program go on.
  std::uint8_t read_char_checked();
  // INT 23h: the installed handler decides; with none, or when it answers false, the program
  // ends with kBreakExitStatus.
  void raise_break();
  static constexpr int kBreakExitStatus = 1;

  // The machine's own drive menu (F11 at the host terminal): one line on the bottom row to
  // choose a removable drive, then swap, eject or toggle the protection of its medium, as a
  // person does at the drive. Esc leaves it at either step. The row and the cursor are given
  // back as they were. It reads its keys from the keyboard, after any typed before F11.
  void drive_menu();

  // A child program of this machine layer continues on the same machine: the parent writes
  // its state to a file named in kStateVariable, the child takes it over at its start and
  // writes it back at finish, and the parent takes back what the child left. The state is
  // the screen (planes, cursor, line mode, function-key line), the console driver's attribute,
  // saved cursor and pending wrap, the key assignments, the keyboard's session (the key script
  // from its next item, the type-ahead buffer, what is pending: KeyboardState), the current
  // drive, and each drive's current directory and medium (MachineState, whose file
  // machine_state.hpp describes). save_state throws std::runtime_error when the file cannot
  // be written; adopt_state is false when the file holds no complete state (a child that ended
  // without finishing), and changes nothing then.
  static constexpr const char* kStateVariable = "TORVA_MACHINE_STATE";
  void save_state(const std::filesystem::path& file);
  bool adopt_state(const std::filesystem::path& file);

  Terminal* terminal() { return terminal_.get(); }
  // The DOS path under which the running program sees its own file (its argv[0]).
  const std::string& program_path() const;
  // The running program's host executable, and the DOS file that stands for it (none: the
  // host file is its DOS file).
  const std::filesystem::path& program_host_file() const { return settings_.program_host_file; }
  const std::optional<BuiltInFile>& program_dos_file() const { return settings_.program_dos_file; }

 private:
  void write_byte(std::uint8_t b) override;
  std::uint8_t read_byte() override;
  void medium_action(MediumAction action, char letter);
  // What save_state writes.
  MachineState current_state() const;
  // A key recording that could not be written is a host error, reported when the run ends.
  void throw_recording_error() const;

  MachineProfile profile_;
  MachineSettings settings_;
  Vectors vectors_;
  std::unique_ptr<Bios> bios_;
  std::unique_ptr<MemoryArena> memory_;
  std::unique_ptr<TextScreen> screen_;
  std::unique_ptr<Terminal> terminal_;
  std::ofstream console_log_;
  std::ofstream screen_dump_;
  std::unique_ptr<ConsoleDriver> console_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<DosFiles> files_;
  std::chrono::steady_clock::time_point last_present_{};
  int empty_polls_ = 0;
  bool in_drive_menu_ = false;
  // A preview's drives that were not copied: their media stay write-protected.
  std::set<char> preview_kept_;
  bool finished_ = false;
};

}  // namespace platform
