#include "diskdup/report.hpp"

#include <cstdio>
#include <utility>

#include "platform/dos_files.hpp"
#include "platform/image_disk.hpp"
#include "platform/machine.hpp"
#include "platform/profile.hpp"

namespace diskdup {
namespace {

std::string hex_byte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

std::string plural(std::uint32_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char* error_name(std::uint8_t code) {
  static const char* const kNames[] = {
      "write protect",      "unknown unit", "not ready",      "unknown command",  "data error",
      "bad request length", "seek error",   "unknown media",  "sector not found", "out of paper",
      "write fault",        "read fault",   "general failure"};
  constexpr std::size_t kNamed = sizeof kNames / sizeof kNames[0];
  return code < kNamed ? kNames[code] : kNames[kNamed - 1];
}

const char* result_text(RunResult result) {
  switch (result) {
    case RunResult::finished:
      return "finished";
    case RunResult::formats_differ:
      return "the disks are not of the same format";
    case RunResult::mismatch:
      return "stopped at a verify mismatch";
    case RunResult::transfer_error:
      return "stopped at a read or write error";
    case RunResult::wrong_disk:
      return "a disk of another format was inserted";
  }
  return "unknown";
}

// " (d88)": the format of an image as its extension names it, which is how it was read.
std::string format_text(const std::filesystem::path& image) {
  const auto format = platform::image_format_of(image);
  return format ? std::string(" (") + platform::image_format_name(*format) + ")" : "";
}

const char* mode_text(const Options& options) {
  if (options.copy && options.verify) return "copy and verify";
  if (options.copy) return "copy without verifying";
  return "verify only";
}

}  // namespace

Report::Report(platform::Machine& machine, std::vector<std::string> arguments)
    : machine_(machine), arguments_(std::move(arguments)) {}

std::string Report::medium_of(int drive) const {
  const char letter = drive_letter(drive);
  const auto& drives = machine_.profile().drives;
  const auto found = drives.find(letter);
  if (found == drives.end()) return "no drive in the machine profile";
  const platform::DriveConfig& config = found->second;
  std::string text = platform::drive_kind_name(config.kind);
  const auto state = machine_.files().removable_state(letter);
  if (!config.media.empty() && state) {
    const std::filesystem::path& medium = config.media[state->medium];
    text += ", image " + medium.string() + format_text(medium) + " (medium " +
            std::to_string(state->medium + 1) + " of " + std::to_string(state->media) + ")";
  } else if (config.image) {
    text += ", image " + config.image->string() + format_text(*config.image);
  } else if (config.path) {
    text += ", directory " + config.path->string();
  }
  if (state ? state->write_protected : config.read_only) text += ", write-protected";
  return text;
}

void Report::begin_run(const Options& options) {
  runs_.push_back(Run{});
  runs_.back().options = options;
}

void Report::disk(DiskRole role, int drive, const DriveBlock& block) {
  if (runs_.empty()) return;
  (role == DiskRole::source ? runs_.back().source : runs_.back().destination) =
      DiskFacts{drive, medium_of(drive), block};
}

void Report::transferred(Phase phase, std::uint32_t first, std::span<const std::uint8_t> bytes) {
  if (runs_.empty() || !runs_.back().source) return;
  Run& run = runs_.back();
  const std::uint32_t sector_bytes = run.source->block.bytes_per_sector();
  const auto count = static_cast<std::uint32_t>(bytes.size() / sector_bytes);
  VolumeHash* volume = nullptr;
  if (phase == Phase::source_read) volume = &run.source_hash;
  // The destination's bytes are what was read back when there is a read-back, else what was written.
  if (phase == Phase::read_back || (phase == Phase::destination_write && !run.options.verify))
    volume = &run.destination_hash;
  if (volume) {
    // Calls come in sector order; one out of order would make the hash cover another volume.
    if (first != volume->sectors) {
      run.events.push_back("sectors from " + std::to_string(first) +
                           " came out of order; the hash stops at sector " + std::to_string(volume->sectors));
    } else {
      volume->hash.update(bytes);
      volume->sectors += count;
      volume->ignored += run.ignored_in_call;
    }
  }
  run.ignored_in_call = 0;
}

void Report::sector_error(TransferOp op, int drive, std::uint32_t sector, std::uint8_t code,
                          IoAnswer answer) {
  if (runs_.empty()) return;
  Run& run = runs_.back();
  const char* done = answer == IoAnswer::ignore  ? "ignored"
                     : answer == IoAnswer::retry ? "retried"
                                                 : "stopped the run";
  if (answer == IoAnswer::ignore) ++run.ignored_in_call;
  run.events.push_back(std::string(op == TransferOp::read ? "read" : "write") + " of sector " +
                       std::to_string(sector) + " on " + drive_letter(drive + 1) + ": failed, " +
                       error_name(code) + " (code " + std::to_string(code) + "); " + done);
}

void Report::difference(std::uint32_t sector, MismatchAnswer answer) {
  if (runs_.empty()) return;
  const char* done = answer == MismatchAnswer::next   ? "went on"
                     : answer == MismatchAnswer::dump ? "listed the differing bytes and stopped the run"
                                                      : "stopped the run";
  runs_.back().events.push_back("sector " + std::to_string(sector) + ": the copy differs from the source; " +
                                done);
}

void Report::end_run(RunResult result) {
  if (!runs_.empty()) runs_.back().result = result;
}

std::string Report::text(int exit_status) const {
  std::string out = "diskdup verification report\n";
  out += "Command line:";
  for (const auto& argument : arguments_) out += " " + argument;
  out += "\n";
  int number = 0;
  for (const Run& run : runs_) {
    out += "\nRun " + std::to_string(++number) + ": " + mode_text(run.options) + "\n";
    auto describe = [&](const char* role, const std::optional<DiskFacts>& facts) {
      if (!facts) {
        out += std::string("  ") + role + ": not reached\n";
        return;
      }
      const DriveBlock& b = facts->block;
      out += std::string("  ") + role + " " + drive_letter(facts->drive) + ": " + facts->medium + "\n";
      out += "    media descriptor " + hex_byte(b.media()) + ", " + std::to_string(b.bytes_per_sector()) +
             " bytes per sector, " + plural(b.cluster_mask() + 1u, "sector", "sectors") + " per cluster, " +
             plural(b.reserved_sectors(), "reserved sector", "reserved sectors") + ", " +
             plural(b.fat_count(), "FAT", "FATs") + " of " +
             plural(b.sectors_per_fat(), "sector", "sectors") + ", " + std::to_string(b.root_entries()) +
             " root entries at sector " + std::to_string(b.directory_sector()) + ", first data sector " +
             std::to_string(b.first_data_sector()) + ", highest cluster " +
             std::to_string(b.highest_cluster()) + "\n";
      out += "    sectors up to the end of the last cluster: " + std::to_string(b.total_sectors()) + " (" +
             std::to_string(static_cast<std::uint64_t>(b.total_sectors()) * b.bytes_per_sector()) +
             " bytes)\n";
    };
    describe("Source", run.source);
    describe("Destination", run.destination);
    auto hash = [&](const char* role, const VolumeHash& volume, const char* how) {
      out += std::string("  SHA-256 of the ") + role + " volume: ";
      if (volume.sectors == 0) {
        out += "no sectors\n";
        return;
      }
      out += volume.hash.hex_digest() + " (sectors 0 to " + std::to_string(volume.sectors - 1) + ", " + how;
      if (volume.ignored > 0)
        out += "; " + plural(volume.ignored, "sector", "sectors") +
               " with an ignored error counted as the buffer held " + (volume.ignored == 1 ? "it" : "them");
      out += ")\n";
    };
    hash("source", run.source_hash, "as read");
    hash("destination", run.destination_hash, run.options.verify ? "as read back" : "as written");
    if (run.events.empty()) {
      out += "  Sectors retried, ignored or different: none\n";
    } else {
      out += "  Sectors retried, ignored or different:\n";
      for (const auto& event : run.events) out += "    " + event + "\n";
    }
    if (run.result) {
      out += "  Result: " + std::to_string(static_cast<int>(*run.result)) + ", " + result_text(*run.result) +
             "\n";
    } else {
      out += "  Result: the program ended during the run\n";
    }
  }
  if (runs_.empty()) out += "\nNo run was started.\n";
  out += "\nExit status: " + std::to_string(exit_status) + "\n";
  return out;
}

}  // namespace diskdup
