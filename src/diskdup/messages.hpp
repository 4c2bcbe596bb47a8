// Every text diskdup shows, in one table: readable here as UTF-8, and converted once to the
// Shift-JIS bytes that the machine's console takes. Format texts use the conversions of the C
// library's formatted printing that the program needs (see format below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace diskdup {

enum class Msg : std::uint8_t {
  banner_title,
  banner_notice,
  usage_1,
  usage_2,
  usage_3,
  usage_4,
  usage_5,
  usage_6,
  usage_7,
  usage_8,
  usage_9,
  usage_10,
  usage_11,
  usage_12,
  bad_drive_argument,
  bad_parameter,
  bad_option,
  no_such_drive,
  memory_allocation_broken,
  memory_short,
  again_copy,
  again_verify,
  title_copy,
  title_verify,
  title_single_drive,
  title_copy_two_drives,
  title_verify_two_drives,
  insert_source,
  insert_destination_then_blank,
  insert_destination,
  insert_source_protected,
  press_any_key,
  formats_differ,
  pass_insert_source,
  pass_source_differs,
  pass_insert_destination,
  pass_destination_differs,
  bytes_done,
  copy_finished,
  verify_finished,
  difference_line,
  legend_source_read,
  legend_destination_write,
  legend_verify,
  legend_end,
  scale,
  empty_bar,
  total_size,
  bar_colour,
  bar_skip,
  colour_source_read,
  colour_destination_write,
  colour_read_back,
  colour_compare,
  open_prompt_lines,
  io_error_line,
  reading,
  writing,
  stopping,
  io_error_question,
  answer_ignore,
  answer_retry,
  answer_abort,
  mismatch_line,
  mismatch_question,
  answer_next,
  answer_dump,
  error_write_protect,
  error_unknown_unit,
  error_not_ready,
  error_unknown_command,
  error_data,
  error_bad_request_length,
  error_seek,
  error_unknown_media,
  error_sector_not_found,
  error_out_of_paper,
  error_write_fault,
  error_read_fault,
  error_general_failure,
  cursor_hidden,
  cursor_shown,
  erase_line,
  erase_two_lines,
  erase_two_lines_up,
  new_line,
  two_new_lines,
  attributes_reset,
  break_reset,
  count_,
};

// The Shift-JIS bytes the console receives.
const std::string& message(Msg id);

// An argument of a format: a number (also the character code of %c) or Shift-JIS text.
struct FormatArg {
  FormatArg(long n) : number(n) {}                              // NOLINT: numbers convert
  FormatArg(int n) : number(n) {}                               // NOLINT
  FormatArg(unsigned n) : number(static_cast<long>(n)) {}       // NOLINT
  FormatArg(char c) : number(static_cast<unsigned char>(c)) {}  // NOLINT
  FormatArg(std::string_view s) : text(s), is_text(true) {}     // NOLINT: so does text
  long number = 0;
  std::string_view text;
  bool is_text = false;
};

// Formats as printf does, for the conversions %d, %ld, %c, %s, %X and %% with an optional
// '0' flag and width (as in %7ld, %04X, %02X). The format is Shift-JIS: no trail byte can be
// '%', so a conversion never starts inside a character. A conversion without its argument,
// or of the wrong kind, throws std::invalid_argument: it is a fault of the program's table.
std::string format(std::string_view format_text, std::initializer_list<FormatArg> args);

}  // namespace diskdup
