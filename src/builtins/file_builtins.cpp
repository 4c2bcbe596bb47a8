#include "builtins/file_builtins.hpp"

#include <array>
#include <cstdio>

#include "builtins/copy_builtins.hpp"
#include "builtins/handlers.hpp"
#include "frame/paths.hpp"
#include "frame/runtime.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "platform/program_exec.hpp"

namespace builtins {
namespace {

using platform::DosError;

constexpr int kLastDriveNumber = 26;  // Z:
constexpr int kDosEpochYear = 1980;
constexpr int kYearOfCentury = 100;
constexpr int kLastTwentiethCenturyYear = 79;  // 80..99 are 1980..1999, 00..79 are 2000..2079
constexpr int kMaxMonth = 12;
constexpr int kMaxDay = 31;
constexpr std::size_t kDateParts = 3;
constexpr std::size_t kDateTextBuffer = 32;  // room for three formatted ints and the dashes

// The program file extensions, in the order the loader tries them.
constexpr std::array<std::string_view, 3> kProgramExtensions = {".COM", ".EXE", ".BAT"};

struct FileDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

FileDate date_of(platform::DosTimestamp stamp) {
  return {kDosEpochYear + (stamp.date >> 9), (stamp.date >> 5) & 0x0F, stamp.date & 0x1F};
}

// "YYYY-MM-DD"; the four-digit year is the form chkdate compares in.
std::string four_digit_date(platform::DosTimestamp stamp) {
  const FileDate d = date_of(stamp);
  std::array<char, kDateTextBuffer> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02d", d.year, d.month, d.day);
  return text.data();
}

std::string time_text(platform::DosTimestamp stamp) {
  std::array<char, kDateTextBuffer> text{};
  std::snprintf(text.data(), text.size(), "%02d:%02d:%02d", stamp.time >> 11, (stamp.time >> 5) & 0x3F,
                (stamp.time & 0x1F) * 2);
  return text.data();
}

// The path argument of mkdir, rmdir, chdir and the file queries; nullopt (the caller fails
// with fail_arg) when empty or too long. A bare drive stands for its current directory.
std::optional<std::string> directory_argument(Call& call) {
  std::string path = string_arg(call, 0);
  if (path.empty() || path.size() > kLongPathMax) return std::nullopt;
  if (path.back() == ':') path += '.';
  return path;
}

// The entry a path argument names: fail_arg for an unusable path, fail_op when it is missing.
std::optional<platform::DosEntry> queried_entry(Call& call) {
  const auto path = directory_argument(call);
  if (!path) {
    fail_arg(call);
    return std::nullopt;
  }
  auto entry = call.runtime().machine().files().entry_of(*path);
  if (!entry.ok()) {
    fail_op(call);
    return std::nullopt;
  }
  return entry.value;
}

// A date query's result is a string from the start, so that a failure leaves it empty.
template <typename Format>
void date_query(Call& call, Format format) {
  call.set_result(std::string_view());
  if (const auto entry = queried_entry(call)) call.set_result(format(entry->stamp));
}

template <typename Service>
void directory_service(Call& call, Service service) {
  const auto path = directory_argument(call);
  if (!path) return fail_arg(call);
  if (service(call.runtime().machine().files(), *path) != DosError::none) fail_op(call);
}

// The decimal number at the start of a date field, as the C library reads it; a number too
// large for a field fails the range check anyway.
int field_value(std::string_view field) {
  int value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > kYearOfCentury * kYearOfCentury) break;
  }
  return value;
}

// True for YY-MM-DD with two digits in each field and each field in its range.
bool valid_date(std::string_view date) {
  std::array<int, kDateParts> fields{};
  std::size_t count = 0;
  std::size_t i = 0;
  while (count < kDateParts) {
    while (i < date.size() && date[i] == '-') ++i;  // runs of separators split as one
    if (i == date.size()) return false;
    const std::size_t end = std::min(date.find('-', i), date.size());
    fields[count++] = field_value(date.substr(i, end - i));
    i = end;
  }
  std::array<char, kDateTextBuffer> text{};
  std::snprintf(text.data(), text.size(), "%02d-%02d-%02d", fields[0], fields[1], fields[2]);
  if (date != text.data()) return false;
  return fields[0] < kYearOfCentury && fields[1] >= 1 && fields[1] <= kMaxMonth && fields[2] >= 1 &&
         fields[2] <= kMaxDay;
}

// A program file: neither a directory nor a device (which DOS finds in every directory).
bool names_a_file(platform::DosFiles& files, const std::string& path) {
  constexpr std::uint8_t kNotAProgram = platform::dos_attribute::directory | platform::dos_attribute::device;
  const auto attributes = files.get_attributes(path);
  return attributes.ok() && (attributes.value & kNotAProgram) == 0;
}

}  // namespace

std::optional<std::vector<std::string>> split_command_line(std::string_view command_line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  for (;;) {
    while (i < command_line.size() && (command_line[i] == ' ' || command_line[i] == '\t')) ++i;
    if (i == command_line.size()) break;
    const std::size_t start = i;
    while (i < command_line.size() && command_line[i] != ' ' && command_line[i] != '\t') ++i;
    if (words.size() + 1 >= kWordTableEntries) return std::nullopt;
    words.emplace_back(command_line.substr(start, i - start));
  }
  if (words.empty()) return std::nullopt;
  return words;
}

std::optional<std::string> find_program(platform::Machine& machine, std::string_view name) {
  auto& files = machine.files();
  const std::size_t name_start = frame::after_last_separator(name, true);
  const bool has_extension = name.substr(name_start).find('.') != std::string_view::npos;
  auto try_in = [&](const std::string& base) -> std::optional<std::string> {
    if (has_extension) {
      if (names_a_file(files, base)) return base;
      return std::nullopt;
    }
    for (const auto extension : kProgramExtensions) {
      const std::string candidate = base + std::string(extension);
      if (names_a_file(files, candidate)) return candidate;
    }
    return std::nullopt;
  };
  if (auto found = try_in(std::string(name))) return found;
  if (name_start != 0) return std::nullopt;  // a drive or directory was written: only there
  const std::string path = machine.environment("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(';', start), path.size());
    std::string directory = path.substr(start, end - start);
    start = end + 1;
    if (directory.empty()) continue;
    if (frame::after_last_separator(directory, true) != directory.size()) directory += '\\';
    if (auto found = try_in(directory + std::string(name))) return found;
  }
  return std::nullopt;
}

void handle_mkdir(Call& call) {
  directory_service(
      call, [](platform::DosFiles& files, const std::string& path) { return files.make_directory(path); });
}

void handle_rmdir(Call& call) {
  directory_service(
      call, [](platform::DosFiles& files, const std::string& path) { return files.remove_directory(path); });
}

void handle_chdir(Call& call) {
  directory_service(
      call, [](platform::DosFiles& files, const std::string& path) { return files.change_directory(path); });
}

void handle_chdrive(Call& call) {
  auto& files = call.runtime().machine().files();
  int drive = short_arg(call, 0);
  if (drive == 0) drive = files.current_drive() + 1;
  if (drive < 1 || drive > kLastDriveNumber) return fail_arg(call);
  files.select_drive(drive - 1);
  if (files.current_drive() != drive - 1) return fail_op(call);
  call.set_result(files.current_drive() + 1);
}

void handle_exist(Call& call) {
  const std::string_view path = string_arg(call, 0);
  auto& machine = call.runtime().machine();
  call.set_result(!path.empty() && (frame::is_file(machine, path) || frame::is_directory(machine, path)) ? 1
                                                                                                         : 0);
}

void handle_isfile(Call& call) {
  const std::string_view path = string_arg(call, 0);
  call.set_result(!path.empty() && frame::is_file(call.runtime().machine(), path) ? 1 : 0);
}

void handle_isdir(Call& call) {
  const std::string_view path = string_arg(call, 0);
  call.set_result(!path.empty() && frame::is_directory(call.runtime().machine(), path) ? 1 : 0);
}

void handle_filedate(Call& call) {
  date_query(call, [](platform::DosTimestamp stamp) { return four_digit_date(stamp).substr(2); });
}

void handle_filetime(Call& call) { date_query(call, time_text); }

void handle_filesize(Call& call) {
  if (const auto entry = queried_entry(call)) call.set_result(static_cast<std::int32_t>(entry->size));
}

void handle_chkdate(Call& call) {
  const std::string date = string_arg(call, 1);
  if (!valid_date(date)) return fail_arg(call);
  const std::string given = (field_value(date) > kLastTwentiethCenturyYear ? "19" : "20") + date;
  const auto entry = queried_entry(call);
  if (!entry) return;  // the status is set; a missing file counts as earlier: -1
  const int order = four_digit_date(entry->stamp).compare(given);
  call.set_result(order < 0 ? -1 : order > 0 ? 1 : 0);
}

void handle_call(Call& call) {
  const auto words = split_command_line(string_arg(call, 0));
  if (!words) return fail_arg(call);
  const std::vector<std::string> arguments(words->begin() + 1, words->end());
  std::size_t tail = arguments.empty() ? 0 : arguments.size() - 1;
  for (const auto& argument : arguments) tail += argument.size();
  if (tail > kCommandTailMax) return fail_arg(call);

  auto& runtime = call.runtime();
  const auto file = find_program(runtime.machine(), words->front());
  if (!file) return fail_op(call);
  platform::ProgramRun run;
  runtime.run_child([&] {
    run = platform::run_program(runtime.machine(), *file, arguments);
    return static_cast<int>(run.return_word);
  });
  if (!run.started) return fail_op(call);
  call.set_result(static_cast<std::int32_t>(run.return_word));
}

}  // namespace builtins
