#include "imgtool/program.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "imgtool/check.hpp"
#include "imgtool/convert.hpp"
#include "imgtool/copy.hpp"
#include "imgtool/create.hpp"
#include "imgtool/image_path.hpp"
#include "imgtool/info.hpp"
#include "imgtool/listing.hpp"
#include "imgtool/outcome.hpp"
#include "imgtool/tree_edit.hpp"
#include "imgtool/volumes.hpp"
#include "platform/fat_format.hpp"

namespace imgtool {
namespace {

constexpr std::string_view kProgram = "torva-img: ";
constexpr std::string_view kTryHelp = " (try torva-img --help)\n";

constexpr std::string_view kHelp =
    "usage: torva-img create [-f] FILE TYPE\n"
    "       torva-img info FILE\n"
    "       torva-img convert [-f] IN OUT\n"
    "       torva-img ls [-a] IMAGE[:N]:\\PATH...\n"
    "       torva-img cp [-r] SRC... DST\n"
    "       torva-img mkdir IMAGE[:N]:\\PATH...\n"
    "       torva-img rm [-r] IMAGE[:N]:\\PATH...\n"
    "       torva-img cat IMAGE[:N]:\\FILE...\n"
    "       torva-img check IMAGE[:N]\n"
    "       torva-img --help | --version\n"
    "\n"
    "Makes disk images for the drives of the emulated machine, and looks at and\n"
    "changes the files on their FAT12 and FAT16 volumes.\n"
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
    "Files inside images\n"
    "  IMAGE:\\PATH names a file or directory on the volume of an image of any of the\n"
    "  formats above: an operand is one when it holds a colon right after a name that\n"
    "  ends in an image extension (the first such colon counts); every other operand\n"
    "  is a host path. IMAGE:N:\\PATH is on partition N (1 to 16; a floppy has only\n"
    "  1), IMAGE: or IMAGE:N is the root. \"\\\" or \"/\" (which a shell takes unquoted)\n"
    "  separate the names; \".\" and \"..\" are as on DOS. Names are written and shown in\n"
    "  UTF-8, a Shift-JIS character that UTF-8 cannot give back as [XXYY] (its bytes\n"
    "  in hex), and match without regard to case. A name that is not a valid 8.3 DOS\n"
    "  name, or is a device name, is refused, never cut or changed to fit. Wildcards\n"
    "  are not expanded.\n"
    "\n"
    "ls [-a] IMAGE[:N]:\\PATH...\n"
    "  The entries of a directory in the order the volume holds them (a file alone\n"
    "  when PATH names one): name, size or <DIR>, date, time, attributes\n"
    "  (R read-only, H hidden, S system, A archive); a line with the place and the\n"
    "  volume label before, the count, the bytes in files and the free bytes after.\n"
    "  IMAGE without the colon is its root.\n"
    "  -a, --all   also hidden and system entries\n"
    "\n"
    "cp [-r] SRC... DST\n"
    "  Copies files from the host into an image, out of an image to the host, or\n"
    "  between images (or inside one). With several SRC, or a DST that is a\n"
    "  directory, each SRC goes into DST under its own name; otherwise DST is the\n"
    "  copy's name. Files keep their bytes, date and time and attributes: on the host\n"
    "  the date is the mtime, read-only the owner's write permission, hidden, system\n"
    "  and archive the extended attribute user.DOSATTRIB; files copied out are named\n"
    "  in UTF-8 as above. A directory made keeps the attributes (on the host not\n"
    "  read-only) but not the date. An existing file is replaced unless it is\n"
    "  read-only. A file that does not fit or cannot be read is not left half\n"
    "  copied. A host file whose name cannot be a DOS name, two host names that are\n"
    "  one DOS name, a file of 4 GiB or more, or a directory without -r: each is\n"
    "  named, and nothing at all is copied.\n"
    "  -r, --recursive   copy directories with everything below them\n"
    "\n"
    "mkdir IMAGE[:N]:\\PATH...\n"
    "  Makes each directory (its parent must exist).\n"
    "\n"
    "rm [-r] IMAGE[:N]:\\PATH...\n"
    "  Removes each file; a read-only file is refused (its attribute is cleared on\n"
    "  the machine, not here), and so is the root.\n"
    "  -r, --recursive   also directories, with everything in them\n"
    "\n"
    "cat IMAGE[:N]:\\FILE...\n"
    "  The bytes of each file on standard output, unchanged.\n"
    "\n"
    "check IMAGE[:N]\n"
    "  Reads the volume's file system without writing anything and reports each\n"
    "  problem (lost clusters, cross-links, chains that loop or leave the volume,\n"
    "  sizes that disagree with their chains, FAT copies that disagree), then a\n"
    "  summary.\n"
    "\n"
    "Every command that writes to an image leaves it complete on the host's disk when\n"
    "it ends, and fails on a write-protected one before writing.\n"
    "On a terminal, convert and cp show a progress bar on standard error.\n"
    "\n"
    "A new volume's serial number is made from the local date and time, or from\n"
    "SOURCE_DATE_EPOCH (seconds since 1970) when that is set: with it and TZ fixed,\n"
    "create makes the same image every time.\n"
    "\n"
    "Exit status: 0 done, 1 the operation failed (FILE or OUT exists, a sector of IN\n"
    "cannot be read; for the file commands a DOS-level failure: not found, access\n"
    "denied, read-only, a full disk, a name refused; check: a problem found), 2 a\n"
    "usage error, an image that is refused or a host error; messages go to standard\n"
    "error.\n";

constexpr std::string_view kCreateUsage = "usage: torva-img create [-f] FILE TYPE";
constexpr std::string_view kInfoUsage = "usage: torva-img info FILE";
constexpr std::string_view kConvertUsage = "usage: torva-img convert [-f] IN OUT";
constexpr std::string_view kLsUsage = "usage: torva-img ls [-a] IMAGE[:N]:\\PATH...";
constexpr std::string_view kCpUsage = "usage: torva-img cp [-r] SRC... DST";
constexpr std::string_view kMkdirUsage = "usage: torva-img mkdir IMAGE[:N]:\\PATH...";
constexpr std::string_view kRmUsage = "usage: torva-img rm [-r] IMAGE[:N]:\\PATH...";
constexpr std::string_view kCatUsage = "usage: torva-img cat IMAGE[:N]:\\FILE...";
constexpr std::string_view kCheckUsage = "usage: torva-img check IMAGE[:N]";

ExitStatus usage_error(std::ostream& err, std::string_view message) {
  err << kProgram << message << kTryHelp;
  return ExitStatus::usage_or_host_error;
}

// An option a command takes: its short and long spellings.
struct Option {
  std::string_view short_name;
  std::string_view long_name;
};
constexpr Option kForce = {"-f", "--force"};
constexpr Option kAll = {"-a", "--all"};
constexpr Option kRecursive = {"-r", "--recursive"};

// A command's operands and the options given; the message when the line is wrong.
struct CommandLine {
  std::vector<std::string> operands;
  std::vector<std::string_view> given;  // the long names
  std::string wrong;
  bool has(const Option& option) const {
    return std::find(given.begin(), given.end(), option.long_name) != given.end();
  }
};

// Options and operands, the options anywhere; "--" ends the options.
CommandLine parse_command_line(std::string_view command, std::span<const std::string> arguments,
                               std::initializer_list<Option> options) {
  CommandLine line;
  bool options_end = false;
  for (const std::string& argument : arguments) {
    if (options_end || argument.size() < 2 || argument[0] != '-') {
      line.operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_end = true;
      continue;
    }
    const auto option = std::find_if(options.begin(), options.end(), [&](const Option& o) {
      return argument == o.short_name || argument == o.long_name;
    });
    if (option == options.end()) {
      line.wrong = std::string(command) + ": unknown option " + argument;
      break;
    }
    line.given.push_back(option->long_name);
  }
  return line;
}

ExitStatus run_create(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                      std::uint32_t serial) {
  const CommandLine line = parse_command_line("create", arguments, {kForce});
  if (!line.wrong.empty()) return usage_error(err, line.wrong);
  if (line.operands.size() != 2) return usage_error(err, kCreateUsage);
  return create_image({line.operands[0], line.operands[1], line.has(kForce)}, out, err, serial);
}

ExitStatus run_info(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                    std::uint32_t) {
  const CommandLine line = parse_command_line("info", arguments, {});
  if (!line.wrong.empty()) return usage_error(err, line.wrong);
  if (line.operands.size() != 1) return usage_error(err, kInfoUsage);
  return show_image_info(line.operands[0], out, err);
}

ExitStatus run_convert(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                       std::uint32_t) {
  const CommandLine line = parse_command_line("convert", arguments, {kForce});
  if (!line.wrong.empty()) return usage_error(err, line.wrong);
  if (line.operands.size() != 2) return usage_error(err, kConvertUsage);
  return convert_image({line.operands[0], line.operands[1], line.has(kForce)}, out, err);
}

// The operands as image places; on a usage error or a refused name, its message and status.
// bare_image: an image's name alone is its root.
struct Places {
  std::vector<ImagePath> places;
  std::optional<ExitStatus> wrong;
};
Places image_places(std::span<const std::string> operands, bool bare_image, std::string_view usage,
                    std::ostream& err) {
  Places result;
  for (const std::string& operand : operands) {
    const std::string text = bare_image && has_image_extension(operand) ? operand + ":" : operand;
    ParsedOperand parsed = parse_operand(text);
    if (!parsed.operand) {
      err << kProgram << parsed.error.message << '\n';
      result.wrong = parsed.error.kind == OperandError::Kind::usage ? ExitStatus::usage_or_host_error
                                                                    : ExitStatus::failed;
      return result;
    }
    if (!std::holds_alternative<ImagePath>(*parsed.operand)) {
      result.wrong = usage_error(err, std::string(usage) + " (" + operand + " is no place in an image)");
      return result;
    }
    result.places.push_back(std::get<ImagePath>(*parsed.operand));
  }
  return result;
}

// Runs a file command on its volumes and commits what it wrote, whatever the outcome.
template <class Step>
ExitStatus on_volumes(std::ostream& err, Step step) {
  Outcome outcome(err);
  Volumes volumes;
  step(volumes, outcome);
  try {
    volumes.commit();
  } catch (const platform::DiskImageError& error) {
    outcome.host_error(error.what());
  }
  return outcome.status();
}

ExitStatus run_ls(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                  std::uint32_t) {
  const CommandLine line = parse_command_line("ls", arguments, {kAll});
  if (!line.wrong.empty()) return usage_error(err, line.wrong);
  if (line.operands.empty()) return usage_error(err, kLsUsage);
  const Places places = image_places(line.operands, true, kLsUsage, err);
  if (places.wrong) return *places.wrong;
  return on_volumes(err, [&](Volumes& volumes, Outcome& outcome) {
    list_places(places.places, line.has(kAll), volumes, out, outcome);
  });
}

ExitStatus run_cat(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                   std::uint32_t) {
  const CommandLine line = parse_command_line("cat", arguments, {});
  if (!line.wrong.empty()) return usage_error(err, line.wrong);
  if (line.operands.empty()) return usage_error(err, kCatUsage);
  const Places places = image_places(line.operands, false, kCatUsage, err);
  if (places.wrong) return *places.wrong;
  return on_volumes(
      err, [&](Volumes& volumes, Outcome& outcome) { cat_files(places.places, volumes, out, outcome); });
}

ExitStatus run_mkdir(std::span<const std::string> arguments, std::ostream&, std::ostream& err,
                     std::uint32_t) {
  const CommandLine line = parse_command_line("mkdir", arguments, {});
  if (!line.wrong.empty()) return usage_error(err, line.wrong);
  if (line.operands.empty()) return usage_error(err, kMkdirUsage);
  const Places places = image_places(line.operands, false, kMkdirUsage, err);
  if (places.wrong) return *places.wrong;
  return on_volumes(
      err, [&](Volumes& volumes, Outcome& outcome) { make_directories(places.places, volumes, outcome); });
}

ExitStatus run_rm(std::span<const std::string> arguments, std::ostream&, std::ostream& err, std::uint32_t) {
  const CommandLine line = parse_command_line("rm", arguments, {kRecursive});
  if (!line.wrong.empty()) return usage_error(err, line.wrong);
  if (line.operands.empty()) return usage_error(err, kRmUsage);
  const Places places = image_places(line.operands, false, kRmUsage, err);
  if (places.wrong) return *places.wrong;
  return on_volumes(err, [&](Volumes& volumes, Outcome& outcome) {
    remove_places(places.places, line.has(kRecursive), volumes, outcome);
  });
}

ExitStatus run_cp(std::span<const std::string> arguments, std::ostream&, std::ostream& err, std::uint32_t) {
  const CommandLine line = parse_command_line("cp", arguments, {kRecursive});
  if (!line.wrong.empty()) return usage_error(err, line.wrong);
  if (line.operands.size() < 2) return usage_error(err, kCpUsage);
  std::vector<Operand> operands;
  for (const std::string& text : line.operands) {
    ParsedOperand parsed = parse_operand(text);
    if (!parsed.operand) {
      err << kProgram << parsed.error.message << '\n';
      return parsed.error.kind == OperandError::Kind::usage ? ExitStatus::usage_or_host_error
                                                            : ExitStatus::failed;
    }
    operands.push_back(std::move(*parsed.operand));
  }
  CopyRequest request{{operands.begin(), operands.end() - 1}, operands.back(), line.has(kRecursive)};
  const bool host_target = std::holds_alternative<HostPath>(request.target);
  for (const Operand& source : request.sources)
    if (host_target && std::holds_alternative<HostPath>(source))
      return usage_error(err, "cp: " + std::get<HostPath>(source).path + " and " +
                                  std::get<HostPath>(request.target).path + " are both host paths");
  ProgressBar bar = ProgressBar::on_standard_error("copying");
  BarMessages messages(err, bar);
  return on_volumes(messages,
                    [&](Volumes& volumes, Outcome& outcome) { copy_files(request, volumes, outcome, bar); });
}

ExitStatus run_check(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                     std::uint32_t) {
  const CommandLine line = parse_command_line("check", arguments, {});
  if (!line.wrong.empty()) return usage_error(err, line.wrong);
  if (line.operands.size() != 1) return usage_error(err, kCheckUsage);
  const Places places = image_places(line.operands, true, kCheckUsage, err);
  if (places.wrong) return *places.wrong;
  if (!places.places[0].path.empty())
    return usage_error(err, std::string(kCheckUsage) + " (a volume, not a path in it)");
  Outcome outcome(err);
  check_volume(places.places[0], out, outcome);
  return outcome.status();
}

struct Command {
  std::string_view name;
  ExitStatus (*run)(std::span<const std::string>, std::ostream&, std::ostream&, std::uint32_t);
};
constexpr Command kCommands[] = {
    {"create", run_create}, {"info", run_info}, {"convert", run_convert},
    {"ls", run_ls},         {"cp", run_cp},     {"mkdir", run_mkdir},
    {"rm", run_rm},         {"cat", run_cat},   {"check", run_check},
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
