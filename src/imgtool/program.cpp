#include "imgtool/program.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "imgtool/convert.hpp"
#include "imgtool/create.hpp"
#include "imgtool/info.hpp"
#include "platform/fat_format.hpp"

namespace imgtool {
namespace {

constexpr std::string_view kProgram = "torva-img: ";
constexpr std::string_view kTryHelp = " (try torva-img --help)\n";

constexpr std::string_view kHelp =
    "usage: torva-img create [-f] FILE TYPE\n"
    "       torva-img info FILE\n"
    "       torva-img convert [-f] IN OUT\n"
    "       torva-img --help | --version\n"
    "\n"
    "Makes disk images for the drives of the emulated machine.\n"
    "\n"
    "create FILE TYPE\n"
    "  A new, formatted, empty disk in the format that FILE's extension names:\n"
    "    .hdm .img .ima   floppy, raw sectors\n"
    "    .fdi             floppy behind a 4096-byte header\n"
    "    .d88 .d98 .88d   floppy as sector records\n"
    "    .hdi .nhd        hard disk\n"
    "  For a floppy, TYPE is its type, and the floppy gets an empty FAT12 volume:\n"
    "    2hd     2HD 1232 KB: 77 cylinders, 2 heads, 8 sectors of 1024 bytes\n"
    "    1.44m   2HD 1.44 MB: 80 cylinders, 2 heads, 18 sectors of 512 bytes\n"
    "    2dd     2DD 640 KB:  80 cylinders, 2 heads, 8 sectors of 512 bytes\n"
    "    720k    2DD 720 KB:  80 cylinders, 2 heads, 9 sectors of 512 bytes\n"
    "  For a hard disk, TYPE is its size, 5M to 2047M (K, M and G are units of 1024,\n"
    "  1024^2 and 1024^3 bytes; a number alone is bytes), taken down to whole\n"
    "  cylinders of 8 heads x 17 sectors of 512 bytes (68 KB). The disk gets a boot\n"
    "  loader that halts (a system is transferred to it later), the partition table,\n"
    "  and one partition from cylinder 1 to the last, formatted FAT16 with 1024-byte\n"
    "  sectors and the smallest clusters that FAT16 allows for its size.\n"
    "  -f, --force   replace FILE if it exists (without it, an existing FILE is left\n"
    "                alone)\n"
    "  The image is written to a new file that takes FILE's name only when complete.\n"
    "\n"
    "info FILE\n"
    "  What the image holds: its format, and for each disk (a .d88 may hold several)\n"
    "  its physical geometry and the medium's write protection; for a floppy its\n"
    "  volume, for a hard disk each entry of its partition table (start sector and\n"
    "  size in physical sectors, system id, name), the DOS partitions numbered as a\n"
    "  profile's partition = N counts them, with their volumes. A volume is shown by\n"
    "  its boot sector's BPB, or as \"no FAT volume\".\n"
    "\n"
    "convert [-f] IN OUT\n"
    "  The disk of IN, sector for sector, in the format that OUT's extension names:\n"
    "  a floppy between raw, .fdi and .d88 (.fdi and .d88 hold the four floppy types\n"
    "  above), a hard disk between .hdi and .nhd. A .d88 gets good sectors numbered\n"
    "  from 1 and no write protection. A sector of IN that cannot be read fails the\n"
    "  conversion, naming the sector, and OUT is not written.\n"
    "  -f, --force   replace OUT if it exists\n"
    "\n"
    "A new volume's serial number is made from the local date and time, or from\n"
    "SOURCE_DATE_EPOCH (seconds since 1970) when that is set: with it and TZ fixed,\n"
    "create makes the same image every time.\n"
    "\n"
    "Exit status: 0 done, 1 the operation failed (FILE or OUT exists, a sector of IN\n"
    "cannot be read), 2 a usage error, an image that is refused or a host error;\n"
    "messages go to standard error.\n";

constexpr std::string_view kCreateUsage = "usage: torva-img create [-f] FILE TYPE";
constexpr std::string_view kInfoUsage = "usage: torva-img info FILE";
constexpr std::string_view kConvertUsage = "usage: torva-img convert [-f] IN OUT";

ExitStatus usage_error(std::ostream& err, std::string_view message) {
  err << kProgram << message << kTryHelp;
  return ExitStatus::usage_or_host_error;
}

// A command's operands and whether -f was given; the message when the line is wrong.
struct CommandLine {
  std::vector<std::string> operands;
  bool force = false;
  std::string wrong;
};

// [-f | --force] and operands, the option anywhere (when the command takes it); "--" ends the
// options.
CommandLine parse_command_line(std::string_view command, std::span<const std::string> arguments,
                               bool takes_force) {
  CommandLine line;
  bool options_end = false;
  for (const std::string& argument : arguments) {
    if (options_end || argument.size() < 2 || argument[0] != '-') {
      line.operands.push_back(argument);
    } else if (argument == "--") {
      options_end = true;
    } else if (takes_force && (argument == "-f" || argument == "--force")) {
      line.force = true;
    } else {
      line.wrong = std::string(command) + ": unknown option " + argument;
      break;
    }
  }
  return line;
}

ExitStatus run_create(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                      std::uint32_t serial) {
  const CommandLine line = parse_command_line("create", arguments, true);
  if (!line.wrong.empty()) return usage_error(err, line.wrong);
  if (line.operands.size() != 2) return usage_error(err, kCreateUsage);
  return create_image({line.operands[0], line.operands[1], line.force}, out, err, serial);
}

ExitStatus run_info(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                    std::uint32_t) {
  const CommandLine line = parse_command_line("info", arguments, false);
  if (!line.wrong.empty()) return usage_error(err, line.wrong);
  if (line.operands.size() != 1) return usage_error(err, kInfoUsage);
  return show_image_info(line.operands[0], out, err);
}

ExitStatus run_convert(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                       std::uint32_t) {
  const CommandLine line = parse_command_line("convert", arguments, true);
  if (!line.wrong.empty()) return usage_error(err, line.wrong);
  if (line.operands.size() != 2) return usage_error(err, kConvertUsage);
  return convert_image({line.operands[0], line.operands[1], line.force}, out, err);
}

struct Command {
  std::string_view name;
  ExitStatus (*run)(std::span<const std::string>, std::ostream&, std::ostream&, std::uint32_t);
};
constexpr Command kCommands[] = {
    {"create", run_create},
    {"info", run_info},
    {"convert", run_convert},
};

}  // namespace

ExitStatus run(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
               std::uint32_t serial) {
  if (arguments.empty()) return usage_error(err, "no command given");
  const std::string& first = arguments[0];
  if (first == "--help" || first == "-h") {
    out << kHelp;
    return ExitStatus::done;
  }
  if (first == "--version") {
    out << kVersion << '\n';
    return ExitStatus::done;
  }
  for (const Command& command : kCommands)
    if (command.name == first) return command.run(arguments.subspan(1), out, err, serial);
  if (first.starts_with("-")) return usage_error(err, "unknown option " + first);
  return usage_error(err, "unknown command " + first);
}

namespace {

// The serial a format program makes at a moment of the local calendar.
std::uint32_t volume_serial_at(std::time_t seconds, int hundredths) {
  const std::tm* local = std::localtime(&seconds);
  // A clock past what the local calendar holds still gives a serial that changes with it.
  if (local == nullptr) return static_cast<std::uint32_t>(seconds);
  return platform::volume_serial({local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
                                  local->tm_min, local->tm_sec, hundredths});
}

}  // namespace

std::optional<std::uint32_t> new_volume_serial() {
  using namespace std::chrono;
  if (const char* epoch = std::getenv(kSourceDateVariable); epoch != nullptr) {
    const std::string_view text(epoch);
    std::time_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 0)
      return std::nullopt;
    return volume_serial_at(seconds, 0);
  }
  const auto now = system_clock::now();
  const auto hundredths = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000 / 10;
  return volume_serial_at(system_clock::to_time_t(now), static_cast<int>(hundredths));
}

}  // namespace imgtool
