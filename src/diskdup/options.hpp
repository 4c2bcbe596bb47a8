// What the command line sets up once and every run of diskdup reads.
#pragma once

#include <cstdint>

namespace diskdup {

struct Options {
  int source_drive = 0;       // 1 = A:
  int destination_drive = 0;  // 1 = A:
  bool copy = true;           // write the destination disk
  bool verify = true;         // read the destination back and compare it with the source
  bool no_key = false;        // never wait for a key: every error stops the run
  bool single_drive = false;  // source and destination are one drive: the user swaps disks
};

// The letter of a drive number (1 = A:), as the messages show it.
constexpr char drive_letter(int drive_number) { return static_cast<char>('A' + drive_number - 1); }

// What a run ends with, which is also the program's exit code.
enum class RunResult : int {
  finished = 0,
  formats_differ = 2,  // the destination disk is not of the source disk's format
  mismatch = 3,        // a verify mismatch stopped the run
  transfer_error = 4,  // a read or write error stopped the run
  wrong_disk = 5,      // one drive: a disk of another format was inserted during the run
};

// Command-line and drive errors, a memory error, Ctrl-Break.
constexpr int kExitStartError = 1;

}  // namespace diskdup
