#include "frame/command_line.hpp"

#include "frame/messages.hpp"
#include "frame/runtime.hpp"
#include "platform/machine.hpp"
#include "platform/process_end.hpp"
#include "setupini/setup_mode.hpp"

namespace frame {

CategoryTable::CategoryTable() : entries_{"APL", "JFEP", "MDEV", "DDEV", "NULL"} {}

int CategoryTable::find_option(char option) const {
  for (std::size_t i = 0; i < kCategoryCount; ++i)
    if (entries_[i][0] == option) return static_cast<int>(i);
  return -1;
}

bool CategoryTable::admits(std::string_view mount) const {
  for (const auto& entry : entries_)
    if (entry == mount) return true;
  return false;
}

bool parse_command_line(Runtime& runtime, CategoryTable& categories, int argc, char** argv) {
  bool setup = false;
  bool path_given = false;
  std::array<bool, kCategoryCount> selected{};
  auto refuse = [&](std::string_view argument) {
    runtime.work().message.assign(fill(message(Message::option_refused), {argument}));
    runtime.enter_start_phase();
    runtime.exit_program(1);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!argument.empty() && argument[0] == '/') {
      for (char letter : argument.substr(1)) {
        if (letter == '/') continue;
        if (letter == 'S') {
          if (argc > 2) refuse(argument);
          setup = true;
          continue;
        }
        const int category = categories.find_option(letter);
        if (category < 0 || setup) {
          refuse(argument);
          continue;
        }
        selected[category] = true;
      }
    } else if (!path_given) {
      runtime.work().script_path.assign(argument);
      path_given = true;
    } else {
      runtime.work().message.assign(message(Message::second_path));
      runtime.exit_program(1);
    }
  }
  bool any = false;
  for (bool s : selected) any = any || s;
  if (any)
    for (std::size_t c = 0; c < kCategoryCount; ++c)
      if (!selected[c]) categories.disable(static_cast<int>(c));
  return setup;
}

}  // namespace frame

namespace frame {

void enter_setup_mode(Runtime& runtime) {
  auto& console = runtime.console();
  console.line_mode_leave();
  console.keys_restore();
  console.harderr_remove();
  console.con_puts("\x1b[>5l");
  if (runtime.machine().dos_version() < kSetupModeMinimumDos) {
    // Ends at once: the drive and directory are not restored, the message buffer not printed.
    console.con_puts(message(Message::dos_version_wrong));
    platform::end_process(1);
  }
  setupini::run_setup_mode(runtime.machine());
}

}  // namespace frame
