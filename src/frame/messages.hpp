// Every text that the program frame shows, in one table. The texts are written here in UTF-8
// and converted to Shift-JIS once, on first use; what reaches the screen is the Shift-JIS form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace frame {

enum class Message {
  not_enough_memory,  // also the text of ErrorCode::not_enough_memory
  drive_missing,
  extension_wrong,
  script_file_format,  // "%s %s": the script path, then one of the two texts below
  script_not_found,
  script_cannot_open,
  program_title,  // the program's name in the abort line
  aborted,        // ends the abort line and shows the cursor again
  script_prefix,
  declarations_missing,
  declarations_end,
  reading_notice,
  option_refused,  // "%s": the argument as typed
  second_path,
  dos_version_wrong,
  critical_drive,  // the drive letter and colon go into bytes 9 and 10
  critical_error,  // "%s": the drive text, or nothing
  list_directory_help,
  list_setup_hint,
  setup_return_help,
  setup_back_help,
  list_select_help,
  directory_missing,
  list_heading,
  setup_item,
  count_
};

// The Shift-JIS bytes of a message.
std::string_view message(Message id);

// The error codes of the error routine (fatal_error), each named after its message; the
// number is the code's place in the error table.
enum class ErrorCode : std::uint8_t {
  not_enough_memory = 1,  // the Japanese text of Message::not_enough_memory
  script_too_big,
  cannot_allocate_memory,
  no_cases_in_switch,
  unexpected_case,
  unexpected_default,
  no_such_function,
  unexpected_break,
  switch_nesting_error,
  undefined_label,
  undefined_system_variable,
  type_mismatch,
  stack_overflow,
  stack_underflow,
  cannot_include,
  too_many_include,
  string_too_long,
  not_left_value,
  name_table_full,
  undefined_opcode,
  syntax_error,
  variable_name_too_long,
  label_too_long,
  line_too_long,
  label_already_defined,
  divide_by_zero,
  unexpected_label,
  jump_table_full,
};
constexpr std::size_t kErrorCodeCount = 28;
static_assert(static_cast<std::size_t>(ErrorCode::jump_table_full) == kErrorCodeCount);

// The text of an error code (not_enough_memory is Japanese, the others English).
std::string_view error_text(ErrorCode code);

}  // namespace frame

namespace frame {

// Fills each "%s" of a format with the next argument, in order.
std::string fill(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace frame
