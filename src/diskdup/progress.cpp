#include "diskdup/progress.hpp"

#include <optional>
#include <string>

namespace diskdup {
namespace {

constexpr std::uint8_t kLastErrorCode = 12;
constexpr Msg kErrorTexts[kLastErrorCode + 1] = {
    Msg::error_write_protect,
    Msg::error_unknown_unit,
    Msg::error_not_ready,
    Msg::error_unknown_command,
    Msg::error_data,
    Msg::error_bad_request_length,
    Msg::error_seek,
    Msg::error_unknown_media,
    Msg::error_sector_not_found,
    Msg::error_out_of_paper,
    Msg::error_write_fault,
    Msg::error_read_fault,
    Msg::error_general_failure,
};

constexpr Msg kPhaseColours[kPhaseCount] = {Msg::colour_source_read, Msg::colour_destination_write,
                                            Msg::colour_read_back, Msg::colour_compare};

std::uint8_t upper(std::uint8_t key) {
  return key >= 'a' && key <= 'z' ? static_cast<std::uint8_t>(key - 'a' + 'A') : key;
}

}  // namespace

Msg error_text(std::uint8_t code) { return kErrorTexts[code > kLastErrorCode ? kLastErrorCode : code]; }

int bar_cells(std::uint32_t position, std::uint32_t total_sectors) {
  if (total_sectors == 0) return 0;
  const std::uint64_t percent = static_cast<std::uint64_t>(position) * 100 / total_sectors;
  return static_cast<int>(percent * kBarCells / 100);
}

void Progress::draw_progress_screen(std::uint32_t total_sectors, std::uint32_t bytes_per_sector) {
  total_sectors_ = total_sectors;
  counters_.fill(0);
  console_.print(Msg::cursor_hidden);
  console_.print(Msg::legend_source_read);
  if (options_.copy) console_.print(Msg::legend_destination_write);
  if (options_.verify) console_.print(Msg::legend_verify);
  console_.print(Msg::legend_end);
  console_.print(Msg::scale);
  console_.print(Msg::empty_bar);
  console_.print(Msg::total_size, {static_cast<long>(total_sectors) * static_cast<long>(bytes_per_sector)});
}

void Progress::advance_bar(Phase phase, std::uint32_t position) {
  int& counter = counters_[static_cast<std::size_t>(phase)];
  const int cells = bar_cells(position, total_sectors_);
  const int more = cells - counter;
  if (more <= 0) return;
  console_.print(Msg::bar_colour,
                 {std::string_view(message(kPhaseColours[static_cast<std::size_t>(phase)]))});
  if (counter != 0) console_.print(Msg::bar_skip, {counter});
  counter += more;
  console_.print_text(std::string(static_cast<std::size_t>(more), ' '));
}

template <typename Answer, typename Choose>
Answer Progress::ask(Msg question, Choose choose) {
  for (;;) {
    console_.print(Msg::cursor_shown);
    console_.print(question);
    const std::uint8_t key = console_.wait_any_key();
    console_.print(Msg::cursor_hidden);
    if (std::optional<Answer> answer = choose(upper(key), static_cast<char>(key))) return *answer;
    console_.bell();
  }
}

IoAnswer Progress::io_error_prompt(int drive, std::uint32_t sector, std::uint8_t code, bool is_read) {
  console_.print(Msg::open_prompt_lines);
  console_.print(Msg::io_error_line, {static_cast<char>('A' + drive), static_cast<long>(sector),
                                      std::string_view(message(is_read ? Msg::reading : Msg::writing)),
                                      std::string_view(message(error_text(code)))});
  if (options_.no_key) {
    console_.print(Msg::stopping);
    return IoAnswer::abort;
  }
  return ask<IoAnswer>(Msg::io_error_question,
                       [this](std::uint8_t key, char typed) -> std::optional<IoAnswer> {
                         switch (key) {
                           case 'I':
                             console_.print(Msg::answer_ignore, {typed});
                             return IoAnswer::ignore;
                           case 'R':
                             console_.print(Msg::answer_retry, {typed});
                             return IoAnswer::retry;
                           case 'A':
                             console_.print(Msg::answer_abort, {typed});
                             return IoAnswer::abort;
                           default:
                             return std::nullopt;
                         }
                       });
}

MismatchAnswer Progress::mismatch_prompt(std::uint32_t sector) {
  console_.print(Msg::open_prompt_lines);
  console_.print(Msg::mismatch_line, {static_cast<long>(sector)});
  if (options_.no_key) {
    console_.print(Msg::stopping);
    return MismatchAnswer::abort;
  }
  return ask<MismatchAnswer>(Msg::mismatch_question,
                             [this](std::uint8_t key, char typed) -> std::optional<MismatchAnswer> {
                               switch (key) {
                                 case 'N':
                                   console_.print(Msg::answer_next, {typed});
                                   return MismatchAnswer::next;
                                 case 'D':
                                   console_.print(Msg::answer_dump, {typed});
                                   return MismatchAnswer::dump;
                                 case 'A':
                                   console_.print(Msg::answer_abort, {typed});
                                   return MismatchAnswer::abort;
                                 default:
                                   return std::nullopt;
                               }
                             });
}

}  // namespace diskdup
