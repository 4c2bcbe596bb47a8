// The verification report of `diskdup --report=FILE`: a plain-text account, for the host, of
// what each run did. For both drives: the medium behind the drive (an image with its format)
// and the geometry its parameter block gives; for both volumes: a SHA-256 over the copied
// sectors; every sector that was retried, ignored or found different; and each run's result.
//
// The hashes are of the bytes diskdup had in its buffer, in sector order from sector 0: for
// the source, what was read; for the destination, what was read back (with verification) or
// written (copy only). So a sector whose read error was ignored counts with whatever the
// buffer held for it, and the report says how many such sectors each hash covers.
//
// The engine calls the hooks as the run goes; a hook for a run that was not begun is passed
// over. Nothing here touches a disk or the console.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diskdup/disk_access.hpp"
#include "diskdup/options.hpp"
#include "diskdup/progress.hpp"
#include "diskdup/sha256.hpp"

namespace platform {
class Machine;
}

namespace diskdup {

enum class DiskRole : std::uint8_t { source, destination };

class Report {
 public:
  // arguments: the command line after the program's name, as typed (UTF-8).
  Report(platform::Machine& machine, std::vector<std::string> arguments);

  void begin_run(const Options& options);
  // A drive's parameter block as check_media takes it; drive 1 = A:.
  void disk(DiskRole role, int drive, const DriveBlock& block);
  // The bytes of a phase's call once it is done: sectors first .. first + count − 1.
  void transferred(Phase phase, std::uint32_t first, std::span<const std::uint8_t> bytes);
  // A sector that failed on its own and the user's (or the no-key flag's) answer; drive 0 = A:.
  void sector_error(TransferOp op, int drive, std::uint32_t sector, std::uint8_t code, IoAnswer answer);
  void difference(std::uint32_t sector, MismatchAnswer answer);
  void end_run(RunResult result);

  // The whole report, ending with the program's exit status.
  std::string text(int exit_status) const;

 private:
  struct DiskFacts {
    int drive = 0;  // 1 = A:
    std::string medium;
    DriveBlock block;
  };
  struct VolumeHash {
    Sha256 hash;
    std::uint32_t sectors = 0;
    std::uint32_t ignored = 0;  // sectors among them whose transfer error was ignored
  };
  struct Run {
    Options options;
    std::optional<DiskFacts> source;
    std::optional<DiskFacts> destination;
    VolumeHash source_hash;
    VolumeHash destination_hash;
    std::vector<std::string> events;
    std::optional<RunResult> result;
    // Ignored sectors of the call in progress: they belong to the hash that call feeds.
    std::uint32_t ignored_in_call = 0;
  };

  std::string medium_of(int drive) const;

  platform::Machine& machine_;
  std::vector<std::string> arguments_;
  std::vector<Run> runs_;
};

}  // namespace diskdup
