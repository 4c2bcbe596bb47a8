// One run of diskdup: ask for the disks, check that both have the same format, then move the
// disk through the transfer buffer in passes from logical sector 0 to the end of the last
// cluster. Each pass reads a buffer-full of source sectors, writes them to the destination
// (copy flag), then reads them back into the buffer's second half and compares them sector by
// sector (verify flag). With one drive the user swaps the disks twice in every pass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "diskdup/console.hpp"
#include "diskdup/disk_access.hpp"
#include "diskdup/options.hpp"
#include "diskdup/progress.hpp"

namespace diskdup {

class Report;

// The most bytes one absolute read or write moves (64 sectors of 512 bytes, 32 of 1024).
constexpr std::uint32_t kMaxCallBytes = 32768;

bool bytes_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
// One line "offset:source - destination" for each byte that differs.
void dump_differences(Console& console, std::span<const std::uint8_t> source,
                      std::span<const std::uint8_t> destination);

class CopyEngine {
 public:
  CopyEngine(Console& console, Progress& progress, DiskAccess& disks, const Options& options)
      : console_(console), progress_(progress), disks_(disks), options_(options) {}

  // The whole run: the title, the disks, their formats, then the passes over the disk.
  RunResult copy_disk();

  // Where the bytes of every finished call and every verify mismatch are told; none: nowhere.
  void set_report(Report* report) { report_ = report; }

 private:
  // How the run moves the disk through the buffer. Without verification a pass fills the
  // whole buffer; with it, the first half, and the read-back sectors go to the second half.
  struct PassPlan {
    std::uint32_t total_sectors = 0;
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t sectors_per_pass = 0;
    std::uint16_t read_back_segment = 0;
    int source_unit = 0;  // the drive numbers of the blocks (0 = A:), for the transfers
    int destination_unit = 0;
  };

  // The title line: the operation and the drives.
  void show_title();
  // Asks for the disks to be put in and waits for a key (with two drives, not under /P).
  void ask_for_disks();
  // Taken from the disks once their formats are known; also sets the call limit.
  PassPlan plan_passes();
  // One pass over count sectors from first: read, write, read back and compare as the
  // options say. The run's result when the pass stopped it; nothing when the run goes on.
  std::optional<RunResult> run_pass(const PassPlan& plan, std::uint32_t first, std::uint32_t count);
  // Compares the pass's source and read-back sectors one by one; a mismatch is put to the user.
  std::optional<RunResult> compare_pass(const PassPlan& plan, std::uint32_t first, std::uint32_t count);
  // One phase of a pass: count sectors from sector, in calls of at most the call limit,
  // each followed by the phase's bar. False when the user (or the no-key flag) stopped.
  bool transfer_phase(Phase phase, int drive, std::uint16_t segment, std::uint32_t count,
                      std::uint32_t sector);
  // One drive: asks for the disk and checks that it is of the source's format.
  bool swap_to(Msg request, int drive);

  Console& console_;
  Progress& progress_;
  DiskAccess& disks_;
  const Options& options_;
  std::uint32_t call_limit_ = 0;
  Report* report_ = nullptr;
};

}  // namespace diskdup
