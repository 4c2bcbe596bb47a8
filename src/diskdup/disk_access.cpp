#include "diskdup/disk_access.hpp"

#include <algorithm>
#include <stdexcept>

#include "diskdup/report.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "platform/process_end.hpp"

namespace diskdup {

DriveBlock::DriveBlock(std::span<const std::uint8_t> dpb, int dos_major)
    : new_layout_(dos_major >= platform::kDpbLayoutChangeMajor) {
  std::copy_n(dpb.begin(), std::min(dpb.size(), bytes_.size()), bytes_.begin());
}

std::uint32_t DriveBlock::total_sectors() const {
  if (highest_cluster() == 0) return first_data_sector();
  return (static_cast<std::uint32_t>(highest_cluster()) - 1) *
             (static_cast<std::uint32_t>(cluster_mask()) + 1) +
         first_data_sector();
}

bool same_format(const DriveBlock& a, const DriveBlock& b) {
  return a.bytes_per_sector() == b.bytes_per_sector() && a.cluster_mask() == b.cluster_mask() &&
         a.cluster_shift() == b.cluster_shift() && a.reserved_sectors() == b.reserved_sectors() &&
         a.fat_count() == b.fat_count() && a.root_entries() == b.root_entries() &&
         a.first_data_sector() == b.first_data_sector() && a.highest_cluster() == b.highest_cluster() &&
         a.sectors_per_fat() == b.sectors_per_fat() && a.directory_sector() == b.directory_sector();
}

std::optional<platform::DiskError> DosSectors::transfer(TransferOp op, int drive, std::uint32_t first,
                                                        std::uint32_t count, std::span<std::uint8_t> buffer) {
  if (op == TransferOp::read) return machine_.files().absolute_read(drive, first, count, buffer);
  return machine_.files().absolute_write(drive, first, count, buffer);
}

DiskAccess::DiskAccess(platform::Machine& machine, Console& console, Progress& progress,
                       const Options& options, SectorDevice& sectors)
    : machine_(machine),
      console_(console),
      progress_(progress),
      options_(options),
      sectors_(sectors),
      dos_major_(machine.dos_version() / 100) {}

void DiskAccess::disk_reset() { machine_.files().disk_reset(); }

std::optional<DriveBlock> DiskAccess::get_drive_block(int drive) {
  auto dpb = machine_.files().drive_parameter_block(drive);
  if (!dpb) return std::nullopt;
  return DriveBlock(*dpb, dos_major_);
}

bool DiskAccess::check_media() {
  disk_reset();
  auto source = get_drive_block(options_.source_drive);
  if (!source) {
    console_.print(Msg::no_such_drive, {drive_letter(options_.source_drive)});
    platform::end_process(kExitStartError);
  }
  source_block_ = *source;
  if (report_) report_->disk(DiskRole::source, options_.source_drive, source_block_);
  if (options_.single_drive) {
    console_.print(Msg::insert_destination, {drive_letter(options_.destination_drive)});
    console_.print(Msg::press_any_key);
    console_.wait_any_key();
    console_.print(Msg::erase_two_lines);
  }
  auto destination = get_drive_block(options_.destination_drive);
  if (!destination) {
    console_.print(Msg::no_such_drive, {drive_letter(options_.destination_drive)});
    platform::end_process(kExitStartError);
  }
  destination_block_ = *destination;
  if (report_) report_->disk(DiskRole::destination, options_.destination_drive, destination_block_);
  total_sectors_ = source_block_.total_sectors();
  paragraphs_per_sector_ = static_cast<std::uint16_t>(source_block_.bytes_per_sector() / kParagraphBytes);
  return same_format(source_block_, destination_block_);
}

bool DiskAccess::recheck_disk(int drive) {
  auto block = get_drive_block(drive);
  return block && same_format(source_block_, *block);
}

void DiskAccess::alloc_buffer() {
  // The program's own small allocations come from its heap inside its image (the machine
  // counts that image apart from the arena), so no room has to be set aside for them before
  // the largest block is taken.
  auto& memory = machine_.memory();
  auto probe = memory.allocate(kLargestBlockRequest);
  if (probe.segment) {
    buffer_segment_ = *probe.segment;
    buffer_paragraphs_ = kLargestBlockRequest;
    return;
  }
  if (probe.largest_free < kMinBufferParagraphs) {
    console_.print(Msg::memory_short);
    platform::end_process(kExitStartError);
  }
  auto block = memory.allocate(probe.largest_free);
  // DOS has just reported this size free; if it still refuses it, its memory chain is not
  // what it said, and a buffer that was never given must not be written.
  if (!block.segment) {
    console_.print(Msg::memory_allocation_broken);
    platform::end_process(kExitStartError);
  }
  buffer_segment_ = *block.segment;
  buffer_paragraphs_ = probe.largest_free;
}

std::span<std::uint8_t> DiskAccess::sectors_at(std::uint16_t segment, std::uint32_t count) {
  auto buffer = machine_.memory().block(buffer_segment_);
  const std::size_t offset = static_cast<std::size_t>(segment - buffer_segment_) * kParagraphBytes;
  const std::size_t bytes = static_cast<std::size_t>(count) * source_block_.bytes_per_sector();
  if (segment < buffer_segment_ || offset + bytes > buffer.size())
    throw std::logic_error("diskdup: a transfer outside its buffer");
  return buffer.subspan(offset, bytes);
}

std::optional<platform::DiskError> DiskAccess::abs_io(int drive, std::uint16_t segment, std::uint32_t count,
                                                      std::uint32_t first, TransferOp op) {
  return sectors_.transfer(op, drive, first, count, sectors_at(segment, count));
}

TransferOutcome DiskAccess::sector_io(int drive, std::uint16_t segment, std::uint32_t count,
                                      std::uint32_t first, TransferOp op) {
  for (;;) {
    if (!abs_io(drive, segment, count, first, op)) return TransferOutcome::done;
    // Sector by sector from the start of the range: the ones before the failing sector are
    // moved again, and each failing one is put to the user.
    bool restarted = false;
    for (std::uint32_t i = 0; i < count && !restarted; ++i) {
      const auto at = static_cast<std::uint16_t>(segment + i * paragraphs_per_sector_);
      auto error = abs_io(drive, at, 1, first + i, op);
      if (!error) continue;
      const auto code = static_cast<std::uint8_t>(*error);
      const IoAnswer answer = progress_.io_error_prompt(drive, first + i, code, op == TransferOp::read);
      if (report_) report_->sector_error(op, drive, first + i, code, answer);
      switch (answer) {
        case IoAnswer::ignore:
          break;  // the buffer keeps what it held for this sector
        case IoAnswer::retry:
          first += i;
          count -= i;
          segment = at;
          restarted = true;
          break;
        case IoAnswer::abort:
          return TransferOutcome::stopped;
      }
    }
    if (!restarted) return TransferOutcome::done;
  }
}

TransferOutcome DiskAccess::read_sectors(int drive, std::uint16_t segment, std::uint32_t count,
                                         std::uint32_t first) {
  return sector_io(drive, segment, count, first, TransferOp::read);
}

TransferOutcome DiskAccess::write_sectors(int drive, std::uint16_t segment, std::uint32_t count,
                                          std::uint32_t first) {
  return sector_io(drive, segment, count, first, TransferOp::write);
}

}  // namespace diskdup
