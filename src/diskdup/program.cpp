#include "diskdup/program.hpp"

#include "diskdup/console.hpp"
#include "diskdup/copy_engine.hpp"
#include "diskdup/disk_access.hpp"
#include "diskdup/messages.hpp"
#include "diskdup/progress.hpp"
#include "diskdup/report.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "platform/process_end.hpp"
#include "platform/vectors.hpp"

namespace diskdup {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool introduces_option(char c) { return c == '/' || c == '-'; }

void show_usage(Console& console) {
  const std::string_view name = kProgramName;
  constexpr Msg kLines[] = {Msg::usage_1, Msg::usage_2,  Msg::usage_3,  Msg::usage_4,
                            Msg::usage_5, Msg::usage_6,  Msg::usage_7,  Msg::usage_8,
                            Msg::usage_9, Msg::usage_10, Msg::usage_11, Msg::usage_12};
  for (Msg line : kLines) {
    const bool takes_name =
        line == Msg::usage_1 || line == Msg::usage_9 || line == Msg::usage_10 || line == Msg::usage_11;
    if (takes_name)
      console.print(line, {name});
    else
      console.print(line);
  }
}

// The usage, then what is wrong with the command line; ends the program.
[[noreturn]] void refuse_command_line(Console& console, CommandLineError error) {
  show_usage(console);
  switch (error) {
    case CommandLineError::third_drive:
      console.print(Msg::bad_drive_argument);
      break;
    case CommandLineError::not_an_option:
      console.print(Msg::bad_parameter);
      break;
    case CommandLineError::bad_option:
      console.print(Msg::bad_option);
      break;
    case CommandLineError::too_few_drives:
    case CommandLineError::none:
      break;
  }
  platform::end_process(kExitStartError);
}

// Ends the program when a drive of the command line lies beyond the machine's last drive.
void require_drives(platform::Machine& machine, Console& console, const Options& options) {
  // DOS 0Eh, selecting the current drive again, answers with the number of logical drives.
  auto& dos = machine.files();
  const int drive_count = dos.select_drive(dos.current_drive());
  for (int drive : {options.source_drive, options.destination_drive}) {
    if (drive > drive_count) {
      console.print(Msg::no_such_drive, {drive_letter(drive)});
      platform::end_process(kExitStartError);
    }
  }
}

// Gives the Ctrl-Break vector back when the program ends, however it ends.
class BreakGuard {
 public:
  BreakGuard(platform::Vectors& vectors, platform::BreakHandler handler)
      : vectors_(vectors), previous_(vectors.set_break(std::move(handler))) {}
  ~BreakGuard() { vectors_.set_break(previous_); }
  BreakGuard(const BreakGuard&) = delete;
  BreakGuard& operator=(const BreakGuard&) = delete;

 private:
  platform::Vectors& vectors_;
  platform::BreakHandler previous_;
};

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine result;
  Options& o = result.options;
  int drives = 0;
  auto fail = [&](CommandLineError error) {
    result.error = error;
    return result;
  };
  for (const auto& argument : arguments) {
    if (argument.size() >= 2 && is_letter(argument[0]) && argument[1] == ':') {
      if (drives == kMaxDriveArguments) return fail(CommandLineError::third_drive);
      (drives == 0 ? o.source_drive : o.destination_drive) = upper(argument[0]) - 'A' + 1;
      ++drives;
    } else if (argument.empty() || !introduces_option(argument[0])) {
      return fail(CommandLineError::not_an_option);
    }
    for (std::size_t i = 0; i < argument.size(); ++i) {
      if (!introduces_option(argument[i])) continue;
      if (++i == argument.size()) return fail(CommandLineError::bad_option);
      switch (upper(argument[i])) {
        case 'D':
          o.copy = true, o.verify = true;
          break;
        case 'N':
          o.copy = true, o.verify = false;
          break;
        case 'C':
        case 'V':
          o.copy = false, o.verify = true;
          break;
        case 'P':
        case 'I':
          o.no_key = true;
          break;
        default:
          return fail(CommandLineError::bad_option);
      }
    }
  }
  if (drives < kMaxDriveArguments) return fail(CommandLineError::too_few_drives);
  return result;
}

void Program::run(const std::vector<std::string>& arguments) {
  Console console(machine_);
  console.print(Msg::banner_title);
  console.print(Msg::banner_notice);

  const CommandLine command_line = parse_command_line(arguments);
  if (command_line.error != CommandLineError::none) refuse_command_line(console, command_line.error);
  Options options = command_line.options;
  require_drives(machine_, console, options);
  if (options.source_drive == options.destination_drive) {
    // With one drive the user swaps disks, so the program always waits for keys.
    options.single_drive = true;
    options.no_key = false;
  }

  Progress progress(console, options);
  DosSectors sectors(machine_);
  DiskAccess disks(machine_, console, progress, options, sectors);
  disks.alloc_buffer();
  disks.set_report(report_);

  BreakGuard guard(machine_.vectors(), platform::make_handler([this]() -> bool {
                     for (char c : message(Msg::break_reset))
                       machine_.direct_console_io(static_cast<std::uint8_t>(c));
                     platform::end_process(kExitStartError);
                   }));

  const RunResult result = copy_until_done(console, progress, disks, options);
  console.print(Msg::new_line);
  platform::end_process(static_cast<int>(result));
}

RunResult Program::copy_until_done(Console& console, Progress& progress, DiskAccess& disks,
                                   const Options& options) {
  CopyEngine engine(console, progress, disks, options);
  engine.set_report(report_);
  for (;;) {
    if (report_) report_->begin_run(options);
    const RunResult result = engine.copy_disk();
    if (report_) report_->end_run(result);
    console.print(Msg::cursor_shown);
    disks.disk_reset();
    if (options.no_key) return result;
    console.print(options.copy ? Msg::again_copy : Msg::again_verify);
    const std::uint8_t key = console.wait_any_key();
    console.direct(key);
    if (key != 'y' && key != 'Y') return result;
    console.print(Msg::two_new_lines);
  }
}

}  // namespace diskdup
