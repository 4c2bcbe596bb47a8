#include "diskdup/copy_engine.hpp"

#include <algorithm>

#include "diskdup/report.hpp"

namespace diskdup {

bool bytes_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void dump_differences(Console& console, std::span<const std::uint8_t> source,
                      std::span<const std::uint8_t> destination) {
  const std::size_t length = std::min(source.size(), destination.size());
  for (std::size_t k = 0; k < length; ++k)
    if (source[k] != destination[k])
      console.print(Msg::difference_line,
                    {static_cast<long>(k), static_cast<long>(source[k]), static_cast<long>(destination[k])});
}

bool CopyEngine::swap_to(Msg request, int drive) {
  console_.print(request, {drive_letter(drive)});
  console_.print(Msg::press_any_key);
  console_.wait_any_key();
  console_.print(Msg::erase_two_lines_up);
  return disks_.recheck_disk(drive);
}

bool CopyEngine::transfer_phase(Phase phase, int drive, std::uint16_t segment, std::uint32_t count,
                                std::uint32_t sector) {
  const std::uint16_t paragraphs = disks_.paragraphs_per_sector();
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t c = std::min(count - i, call_limit_);
    const auto at = static_cast<std::uint16_t>(segment + i * paragraphs);
    const auto outcome = phase == Phase::destination_write ? disks_.write_sectors(drive, at, c, sector + i)
                                                           : disks_.read_sectors(drive, at, c, sector + i);
    if (outcome == TransferOutcome::stopped) return false;
    if (report_) report_->transferred(phase, sector + i, disks_.sectors_at(at, c));
    progress_.advance_bar(phase, sector + i + c);
    i += c;
  }
  return true;
}

void CopyEngine::show_title() {
  const int source = options_.source_drive;
  console_.print(options_.copy ? Msg::title_copy : Msg::title_verify);
  if (options_.single_drive) {
    console_.print(Msg::title_single_drive, {drive_letter(source)});
  } else {
    console_.print(options_.copy ? Msg::title_copy_two_drives : Msg::title_verify_two_drives,
                   {drive_letter(source), drive_letter(options_.destination_drive)});
  }
}

void CopyEngine::ask_for_disks() {
  const int source = options_.source_drive;
  if (options_.single_drive) {
    console_.print(Msg::insert_source_protected, {drive_letter(source)});
    console_.print(Msg::press_any_key);
    console_.wait_any_key();
    console_.print(Msg::erase_two_lines);
    return;
  }
  console_.print(Msg::insert_source, {drive_letter(source)});
  console_.print(Msg::insert_destination_then_blank, {drive_letter(options_.destination_drive)});
  if (!options_.no_key) {
    console_.print(Msg::press_any_key);
    console_.wait_any_key();
    console_.print(Msg::erase_line);
  }
}

CopyEngine::PassPlan CopyEngine::plan_passes() {
  PassPlan plan;
  plan.bytes_per_sector = disks_.source_block().bytes_per_sector();
  const std::uint16_t paragraphs = disks_.buffer_paragraphs();
  const std::uint32_t pass_bytes =
      (options_.verify ? static_cast<std::uint32_t>(paragraphs / 2) : paragraphs) * kParagraphBytes;
  plan.sectors_per_pass = pass_bytes / plan.bytes_per_sector;
  plan.read_back_segment = static_cast<std::uint16_t>(disks_.buffer_segment() + paragraphs / 2);
  plan.total_sectors = disks_.total_sectors();
  plan.source_unit = disks_.source_block().drive();
  plan.destination_unit = disks_.destination_block().drive();
  call_limit_ = kMaxCallBytes / plan.bytes_per_sector;
  return plan;
}

std::optional<RunResult> CopyEngine::run_pass(const PassPlan& plan, std::uint32_t first,
                                              std::uint32_t count) {
  if (options_.single_drive && !swap_to(Msg::pass_insert_source, options_.source_drive)) {
    console_.print(Msg::pass_source_differs);
    return RunResult::wrong_disk;
  }
  if (!transfer_phase(Phase::source_read, plan.source_unit, disks_.buffer_segment(), count, first))
    return RunResult::transfer_error;
  if (options_.single_drive && !swap_to(Msg::pass_insert_destination, options_.destination_drive)) {
    console_.print(Msg::pass_destination_differs);
    return RunResult::wrong_disk;
  }
  if (options_.copy &&
      !transfer_phase(Phase::destination_write, plan.destination_unit, disks_.buffer_segment(), count, first))
    return RunResult::transfer_error;
  if (!options_.verify) return std::nullopt;
  if (!transfer_phase(Phase::read_back, plan.destination_unit, plan.read_back_segment, count, first))
    return RunResult::transfer_error;
  return compare_pass(plan, first, count);
}

std::optional<RunResult> CopyEngine::compare_pass(const PassPlan& plan, std::uint32_t first,
                                                  std::uint32_t count) {
  const std::uint16_t paragraphs = disks_.paragraphs_per_sector();
  for (std::uint32_t j = 0; j < count; ++j) {
    const auto source_sector =
        disks_.sectors_at(static_cast<std::uint16_t>(disks_.buffer_segment() + j * paragraphs), 1);
    const auto copy_sector =
        disks_.sectors_at(static_cast<std::uint16_t>(plan.read_back_segment + j * paragraphs), 1);
    if (!bytes_equal(source_sector, copy_sector)) {
      const MismatchAnswer answer = progress_.mismatch_prompt(first + j);
      if (report_) report_->difference(first + j, answer);
      switch (answer) {
        case MismatchAnswer::dump:
          dump_differences(console_, source_sector, copy_sector);
          return RunResult::mismatch;
        case MismatchAnswer::abort:
          return RunResult::mismatch;
        case MismatchAnswer::next:
          break;
      }
    }
    progress_.advance_bar(Phase::compare, first + j + 1);
  }
  return std::nullopt;
}

RunResult CopyEngine::copy_disk() {
  show_title();
  ask_for_disks();
  if (!disks_.check_media()) {
    console_.print(Msg::formats_differ);
    return RunResult::formats_differ;
  }
  const PassPlan plan = plan_passes();
  progress_.draw_progress_screen(plan.total_sectors, plan.bytes_per_sector);
  for (std::uint32_t current = 0; current < plan.total_sectors;) {
    const std::uint32_t count = std::min(plan.sectors_per_pass, plan.total_sectors - current);
    if (const auto stopped = run_pass(plan, current, count)) return *stopped;
    current += count;
    console_.print(Msg::bytes_done, {static_cast<long>(current) * static_cast<long>(plan.bytes_per_sector)});
  }
  console_.print(options_.copy ? Msg::copy_finished : Msg::verify_finished);
  return RunResult::finished;
}

}  // namespace diskdup
