// Every text the SETUP.INI mode shows, in one table: readable here as UTF-8 and converted once
// to the Shift-JIS bytes the console takes. The error messages are assembled from pieces of the
// same table, one row per setup error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace setupini {

enum class Text : std::uint8_t {
  // Start and end of the mode, echo.
  mode_start,  // attributes reset, 25-line screen, function-key line hidden
  function_keys_shown,
  new_line,
  echo_colour,
  erecho_colour,
  attributes_reset,
  // The drive selection screen.
  line_mode_25,
  cursor_hidden,
  cursor_shown,
  clear_screen,
  screen_title,
  rule_attribute,
  makers_notice,
  heading,
  hint_fixed_1,
  hint_fixed_2,
  hint_optical_1,
  hint_optical_2,
  hint_floppy,
  connected_drives,
  class_floppy,
  class_ram,
  class_fixed,
  class_optical,
  ask_target,
  arrows_drive,
  target_line,
  insert_application_1,
  insert_application_2,
  ask_application,
  application_line,
  ask_confirm,
  arrows_item,
  yes,
  no,
  // Pieces of the error messages.
  subject_definition,
  subject_autoexec,
  subject_config,
  subject_device,
  subject_menu,
  subject_temporary,
  subject_dosshell,
  subject_condition,
  operation_open,
  operation_create,
  operation_close,
  operation_update,
  operation_read,
  operation_write,
  cannot,
  state_too_large,
  state_no_memory,
  state_bad_format,
  state_grammar,
  error_happened,
  joiner_of,
  joiner_at,
  joiner_line,
  count_,
};

// The Shift-JIS bytes the console receives.
const std::string& text(Text id);

// The machine's own rule character (lead byte 0x86), which has no Unicode form; the title's
// rule is made of kTitleRuleLength of them.
constexpr std::string_view kRuleCharacter = "\x86\xA2";
constexpr int kTitleRuleLength = 19;

// The setup error codes: what setup_fail reports. Codes 35, 36 and 39 are not used.
enum class SetupError : std::uint8_t {
  none = 0,
  syntax = 1,          // the current line breaks the syntax
  program_failed = 2,  // a program line's program cannot be started
  definition_format = 3,
  definition_grammar = 4,
  definition_open = 5,
  definition_too_large = 6,
  definition_memory = 7,
  definition_close = 8,
  autoexec_create = 9,
  autoexec_write = 10,
  autoexec_close = 11,
  config_create = 12,
  config_open = 13,
  config_close = 14,
  config_write = 15,
  config_too_large = 16,
  config_memory = 17,
  config_format = 18,
  config_grammar = 19,
  device_create = 20,
  device_close = 21,
  device_write = 22,
  menu_open = 23,
  menu_too_large = 24,
  menu_memory = 25,
  menu_read = 26,
  menu_close = 27,
  temporary_create = 28,
  temporary_close = 29,
  temporary_write = 30,
  menu_update = 31,
  condition_create = 32,
  condition_close = 33,
  condition_write = 34,
  dosshell_open = 37,
  dosshell_memory = 38,
  dosshell_read = 40,
  dosshell_update = 41,
  dosshell_close = 42,
};

// The Shift-JIS message for a code, without the line ends around it; the line shapes name
// current_line. Empty for a code that has no message.
std::string failure_message(SetupError code, int current_line);

}  // namespace setupini
