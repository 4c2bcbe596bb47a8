// diskdup: the floppy-disk copier, on the emulated machine.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diskdup/program.hpp"
#include "diskdup/report.hpp"
#include "platform/host_run.hpp"
#include "platform/machine.hpp"

namespace {

constexpr int kHostErrorStatus = 2;
constexpr const char* kVersion = "diskdup 1.00";
// What the copier's own image (code, data, its small heap) takes of the machine's memory.
constexpr std::uint32_t kProgramImageBytes = 24 * 1024;
constexpr std::string_view kReportOption = "--report=";

void print_help() {
  std::printf(
      "usage: diskdup SOURCE: DESTINATION: [/N | /V | /C | /D] [/P | /I]\n"
      "       diskdup --report=FILE SOURCE: DESTINATION: [options]\n"
      "       diskdup --help | --version\n"
      "\n"
      "Copies a whole floppy disk sector by sector to a formatted disk of the same format on an\n"
      "emulated machine, and reads the copy back to compare it.\n"
      "  /D       copy, then compare (the default)\n"
      "  /N       copy only\n"
      "  /V, /C   compare only: the two disks are read and compared, nothing is written\n"
      "  /P, /I   never wait for a key: the disks are taken as they are, a read or write error\n"
      "           or a difference stops the run instead of asking, and the program ends after one\n"
      "           disk instead of offering another (with one drive it still waits for the swaps)\n"
      "SOURCE and DESTINATION may be one drive: the program then asks for the disks in turn.\n"
      "The drives are disk images named by the machine profile: a floppy (.hdm, .img, .ima,\n"
      ".fdi, .d88, .d98, .88d) or a partition of a hard disk (.hdi, .nhd); a drive with\n"
      "media = [...] changes its disk with F11 (the machine's drive menu) or {Swap A} in a key\n"
      "script.\n"
      "\n"
      "The machine profile is read from the file named by TORVA_MACHINE, else machine.toml in\n"
      "the current directory, else the default machine: drive A: is the current directory\n"
      "(write-protected), B: is a floppy drive with no disk in it, C: is %s.\n"
      "\n"
      "Environment: TORVA_MACHINE (profile), TORVA_KEYS or TORVA_KEYS_FILE (a key script instead\n"
      "of the keyboard), TORVA_CONSOLE_LOG (every console byte), TORVA_SCREEN_DUMP (screen\n"
      "snapshots as JSON lines), TORVA_CLOCK=instant (waits return at once).\n"
      "\n"
      "Exit status: 0 done, 1 command line, drive, memory or Ctrl-C, 2 formats differ, 3 verify\n"
      "mismatch, 4 read or write error, 5 a disk of another format inserted; 2 also for a host\n"
      "error (a bad profile or disk image), reported on standard error.\n"
      "\n"
      "--report=FILE also writes a plain-text verification report to FILE when the program\n"
      "ends: both drives' media and geometry, the SHA-256 of both volumes over the copied\n"
      "sectors, every sector that was retried, ignored or found different, and each run's result.\n",
      platform::default_drive_c_path().c_str());
}

// Opens the file for appending, which neither cuts an existing one nor leaves a new one.
bool report_can_be_written(const std::string& file) {
  std::error_code error;
  const bool existed = std::filesystem::exists(file, error);
  bool writable = false;
  {
    std::ofstream probe(file, std::ios::binary | std::ios::app);
    writable = probe.is_open();
  }
  if (writable && !existed) std::filesystem::remove(file, error);
  return writable;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> report_file;
  if (argc > 1 && std::string_view(argv[1]).starts_with(kReportOption)) {
    report_file = std::string(argv[1] + kReportOption.size());
    if (report_file->empty()) {
      std::fprintf(stderr, "diskdup: --report= needs a file name\n");
      return kHostErrorStatus;
    }
    // Found out now, not after a person has put the disks in and the copy has run.
    if (!report_can_be_written(*report_file)) {
      std::fprintf(stderr, "diskdup: cannot write the report %s\n", report_file->c_str());
      return kHostErrorStatus;
    }
    // The target machine's command line follows it.
    ++argv, --argc;
  }
  if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
    if (std::strcmp(argv[1], "--help") == 0) return print_help(), 0;
    if (std::strcmp(argv[1], "--version") == 0) return std::puts(kVersion), 0;
    std::fprintf(stderr, "diskdup: unknown option %s (try diskdup --help)\n", argv[1]);
    return kHostErrorStatus;
  }

  std::optional<diskdup::Report> report;
  return platform::run_on_machine(
      {"diskdup", "DISKDUP.EXE", kProgramImageBytes}, argc, argv,
      [&](platform::Machine& machine, std::vector<std::string>& arguments) {
        if (report_file) report.emplace(machine, std::vector<std::string>(argv + 1, argv + argc));
        diskdup::Program program(machine, report ? &*report : nullptr);
        program.run(arguments);
      },
      [&](platform::Machine&, int status) {
        if (!report) return;
        std::ofstream out(*report_file, std::ios::binary | std::ios::trunc);
        out << report->text(status);
        out.flush();
        if (!out) throw std::runtime_error("cannot write the report " + *report_file);
      });
}
