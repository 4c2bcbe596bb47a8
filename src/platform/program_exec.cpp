#include "platform/program_exec.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/dos_files.hpp"
#include "platform/host_names.hpp"
#include "platform/host_process.hpp"
#include "platform/image_lock.hpp"
#include "platform/machine.hpp"
#include "platform/sjis.hpp"

namespace platform {
namespace {

constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";
constexpr std::string_view kScriptMagic = "#!";
constexpr std::string_view kMzMagic = "MZ";
constexpr std::size_t kMagicBytes = 4;
constexpr std::size_t kScanChunkBytes = 1 << 20;
constexpr std::uint8_t kExitCodeMask = 0xFF;
constexpr const char* kStateFileTemplate = "torva-machine-XXXXXX";
constexpr const char* kProgramCopyTemplate = "torva-program-XXXXXX";
constexpr std::size_t kProgramCopyChunkBytes = 64 * 1024;
constexpr std::uint8_t kOpenForReading = 0;

enum class ProgramKind {
  host,          // ELF or "#!": a host process
  same_machine,  // a host executable of this machine layer: it continues on this machine
  batch,         // .BAT: through COMSPEC
  target,        // MZ or .COM: through the profile's runner
  unknown,
};

std::string file_head(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(kMagicBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

// A program of this machine layer is one built with the code that takes a handed-over state:
// it holds the name of the state variable.
bool takes_machine_state(const std::filesystem::path& file) {
  const std::string_view marker = Machine::kStateVariable;
  std::ifstream in(file, std::ios::binary);
  std::string window;
  std::string chunk(kScanChunkBytes, '\0');
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
    if (got == 0) break;
    // The window keeps the end of the last chunk, so a marker across two chunks is found.
    window.append(chunk, 0, got);
    if (window.find(marker) != std::string::npos) return true;
    window.erase(0, window.size() - std::min(window.size(), marker.size() - 1));
  }
  return false;
}

std::string upper_extension(std::string_view dos_path) {
  std::size_t name_start = 0;
  for (std::size_t i = 0; i < dos_path.size(); ++i) {
    if (sjis::is_lead(dos_path[i])) {
      ++i;
    } else if (dos_path[i] == '\\' || dos_path[i] == '/' || dos_path[i] == ':') {
      name_start = i + 1;
    }
  }
  const std::string_view name = dos_path.substr(name_start);
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  return dos_upper(name.substr(dot));
}

ProgramKind kind_of(const std::filesystem::path& host_file, std::string_view dos_path) {
  const std::string head = file_head(host_file);
  if (head.starts_with(kElfMagic))
    return takes_machine_state(host_file) ? ProgramKind::same_machine : ProgramKind::host;
  if (head.starts_with(kScriptMagic)) return ProgramKind::host;
  const std::string extension = upper_extension(dos_path);
  if (extension == ".BAT") return ProgramKind::batch;
  if (head.starts_with(kMzMagic) || extension == ".COM") return ProgramKind::target;
  return ProgramKind::unknown;
}

// Host arguments are UTF-8; an argument without a UTF-8 form cannot be passed.
std::optional<std::vector<std::string>> host_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> converted;
  for (const auto& argument : arguments) {
    auto utf8 = sjis::to_utf8(argument);
    if (!utf8) return std::nullopt;
    converted.push_back(std::move(*utf8));
  }
  return converted;
}

// The host directory of the current DOS directory; a drive with no host directory (an image)
// leaves the child in the program's own directory.
std::filesystem::path working_directory(Machine& machine, const std::filesystem::path& program) {
  auto& files = machine.files();
  const int drive = files.current_drive();
  auto cwd = files.current_directory(drive + 1);
  if (cwd.ok()) {
    const std::string dos = std::string(1, static_cast<char>('A' + drive)) + ":\\" + cwd.value;
    if (auto host = files.host_path_of(dos)) return *host;
  }
  return program.parent_path();
}

// A bare host command name is found along the host's PATH, as execvp finds it.
std::optional<std::filesystem::path> host_command(const std::string& name) {
  if (name.find('/') != std::string::npos) return std::filesystem::path(name);
  const char* path = std::getenv("PATH");
  std::string_view directories = path ? path : "";
  while (!directories.empty()) {
    const std::size_t end = std::min(directories.find(':'), directories.size());
    const std::filesystem::path candidate = std::filesystem::path(directories.substr(0, end)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    directories.remove_prefix(std::min(end + 1, directories.size()));
  }
  return std::nullopt;
}

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

ProgramRun from_outcome(const ChildOutcome& outcome) {
  if (!outcome.started) return {};
  const auto code = static_cast<std::uint16_t>(outcome.status & kExitCodeMask);
  return {true, static_cast<std::uint16_t>(static_cast<std::uint16_t>(EndKind::normal) << 8 | code)};
}

ProgramRun run_host(Machine& machine, const std::filesystem::path& program, std::vector<std::string> argv,
                    const std::filesystem::path& directory) {
  machine.files().commit_images();  // a child's start is a commit point: it sees the writes so far
  machine.present(true);
  const ChildOutcome outcome =
      run_host_process(program, argv, directory, machine.terminal(), machine.keyboard(), machine.screen());
  machine.files().look_at_media_again();  // the child may have written or replaced image files
  return from_outcome(outcome);
}

// Sets an environment variable for the life of the object, then puts the previous value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (previous_)
      ::setenv(name_, previous_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// The state file of one hand-over, removed when the child has ended.
class StateFile {
 public:
  StateFile() {
    std::string name = (std::filesystem::temp_directory_path() / kStateFileTemplate).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return;
    ::close(fd);
    path_ = name;
  }
  ~StateFile() {
    if (path_.empty()) return;
    std::error_code ignored;  // a file already gone needs no removing
    std::filesystem::remove(path_, ignored);
  }
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A program file on a drive whose files are not host files (a volume inside an image), copied
// through the DOS services into a new host directory under its own name, so that the host
// (or the runner of target-machine programs) can start it as it starts one on a directory
// drive. The copy may be executed by its owner; the directory goes with this object.
class HostCopyOfProgram {
 public:
  HostCopyOfProgram(DosFiles& files, std::string_view dos_path, const DosEntry& entry) {
    std::string directory = (std::filesystem::temp_directory_path() / kProgramCopyTemplate).string();
    if (!::mkdtemp(directory.data())) return;
    directory_ = directory;
    const auto name = host_spelling(entry.name);
    if (name && copy_out(files, dos_path, directory_ / *name)) file_ = directory_ / *name;
  }
  ~HostCopyOfProgram() {
    if (directory_.empty()) return;
    std::error_code ignored;  // a directory already gone needs no removing
    std::filesystem::remove_all(directory_, ignored);
  }
  HostCopyOfProgram(const HostCopyOfProgram&) = delete;
  HostCopyOfProgram& operator=(const HostCopyOfProgram&) = delete;
  // The copy; nullopt when the file could not be read or the host refused the copy.
  const std::optional<std::filesystem::path>& file() const { return file_; }

 private:
  static bool copy_out(DosFiles& files, std::string_view dos_path, const std::filesystem::path& host) {
    const auto handle = files.open(dos_path, kOpenForReading);
    if (!handle.ok()) return false;
    std::ofstream out(host, std::ios::binary);
    std::vector<std::uint8_t> chunk(kProgramCopyChunkBytes);
    bool whole = false;
    while (out) {
      const auto got = files.read(handle.value, chunk);
      if (!got.ok()) break;
      out.write(reinterpret_cast<const char*>(chunk.data()), got.value);
      if (got.value < chunk.size()) {
        whole = true;
        break;
      }
    }
    files.close(handle.value);
    out.close();
    if (!whole || !out) return false;
    std::error_code error;
    std::filesystem::permissions(host, std::filesystem::perms::owner_all, error);
    return !error;
  }

  std::filesystem::path directory_;
  std::optional<std::filesystem::path> file_;
};

ProgramRun run_same_machine(Machine& machine, const std::filesystem::path& program,
                            std::vector<std::string> argv, const std::filesystem::path& directory) {
  StateFile state;
  if (state.path().empty()) return {};
  machine.save_state(state.path());
  ProgramRun run;
  {
    ScopedVariable handed_over(Machine::kStateVariable, state.path().string());
    // The child shares the locks of the images this program holds open.
    const LockHandOver locks(machine.files().image_lock_descriptors());
    ScopedVariable locks_handed_over(kImageLocksVariable, locks.variable_value());
    run = run_host(machine, program, std::move(argv), directory);
  }
  // A child that ended without giving the machine back (a host error) left it as it was.
  if (run.started) machine.adopt_state(state.path());
  machine.present(true);
  return run;
}

// Whether the DOS file of that entry holds the bytes of the running program's own DOS file
// and nothing else.
bool is_copy_of_own_file(Machine& machine, std::string_view dos_path, const DosEntry& entry) {
  const auto& own = machine.program_dos_file();
  if (!own || (entry.attributes & dos_attribute::directory) || entry.size != own->bytes.size()) return false;
  auto& files = machine.files();
  const auto handle = files.open(dos_path, kOpenForReading);
  if (!handle.ok()) return false;
  // One byte more than the file should hold shows a file that grew since its entry was read.
  std::vector<std::uint8_t> content(own->bytes.size() + 1);
  const auto got = files.read(handle.value, content);
  files.close(handle.value);
  return got.ok() && got.value == own->bytes.size() &&
         std::equal(own->bytes.begin(), own->bytes.end(), content.begin());
}

ProgramRun run_resolved(Machine& machine, std::string_view dos_path,
                        const std::vector<std::string>& arguments, bool through_comspec) {
  // The entry first: a drive without its medium raises its critical error here, once.
  const auto entry = machine.files().entry_of(dos_path);
  if (!entry.ok()) return {};
  if (is_copy_of_own_file(machine, dos_path, entry.value)) {
    const std::filesystem::path& program = machine.program_host_file();
    const auto host_args = host_arguments(arguments);
    if (program.empty() || !host_args) return {};
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), host_args->begin(), host_args->end());
    return run_same_machine(machine, program, std::move(argv), working_directory(machine, program));
  }
  auto host_file = machine.files().host_path_of(dos_path);
  // A program inside an image runs from a host copy of its file, kept for the run.
  std::optional<HostCopyOfProgram> copy;
  if (!host_file && machine.files().on_drive_without_host_files(dos_path)) {
    copy.emplace(machine.files(), dos_path, entry.value);
    host_file = copy->file();
  }
  if (!host_file) return {};
  const auto host_args = host_arguments(arguments);
  if (!host_args) return {};
  const std::filesystem::path directory = working_directory(machine, *host_file);

  const ProgramKind kind = kind_of(*host_file, dos_path);
  switch (kind) {
    case ProgramKind::host:
    case ProgramKind::same_machine: {
      std::vector<std::string> argv{host_file->string()};
      argv.insert(argv.end(), host_args->begin(), host_args->end());
      if (kind == ProgramKind::same_machine)
        return run_same_machine(machine, *host_file, std::move(argv), directory);
      return run_host(machine, *host_file, std::move(argv), directory);
    }
    case ProgramKind::batch: {
      // The command interpreter must itself be a program, never another batch file.
      if (through_comspec) return {};
      const auto comspec = machine.environment("COMSPEC");
      if (!comspec || comspec->empty()) return {};
      std::vector<std::string> command{"/c", std::string(dos_path)};
      command.insert(command.end(), arguments.begin(), arguments.end());
      return run_resolved(machine, *comspec, command, true);
    }
    case ProgramKind::target: {
      const auto& runner = machine.profile().exec_runner;
      if (!runner) return {};
      std::vector<std::string> argv = split_blanks(*runner);
      if (argv.empty()) return {};
      const auto command = host_command(argv.front());
      if (!command) return {};
      argv.push_back(host_file->string());
      argv.insert(argv.end(), host_args->begin(), host_args->end());
      return run_host(machine, *command, std::move(argv), directory);
    }
    case ProgramKind::unknown:
      break;
  }
  return {};
}

}  // namespace

ProgramRun run_program(Machine& machine, std::string_view dos_path,
                       const std::vector<std::string>& arguments) {
  return run_resolved(machine, dos_path, arguments, false);
}

}  // namespace platform
