// torva: the installer, on the emulated machine.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/author_tools.hpp"
#include "frame/program.hpp"
#include "platform/host_run.hpp"
#include "platform/installer_file.hpp"
#include "platform/machine.hpp"
#include "platform/preview.hpp"

namespace {

constexpr int kHostErrorStatus = 2;
constexpr const char* kVersion = "torva 1.1";
// What the installer's own image takes of the machine's memory.
constexpr std::uint32_t kProgramImageBytes = 96 * 1024;

void print_help() {
  std::printf(
      "usage: torva [/A] [/J] [/M] [/D] [/N] [/S] [PATH]\n"
      "       torva --help | --version\n"
      "       torva --check SCRIPT.SUP    compile without running: the error, or a summary and warnings\n"
      "       torva --disasm SCRIPT.SUP   list the compiled word-code\n"
      "       torva --preview [ARGS...]   run on copies of the writable drives, then list the changes\n"
      "\n"
      "Runs the installer on an emulated machine. PATH is a DOS path of the machine (A:\\SETUP.SUP)\n"
      "naming an install script (.SUP) or a directory of scripts (none: the current directory);\n"
      "an argument that starts with / is an option. The options choose which kinds of script\n"
      "are listed, by the script's .mount line (several may be given, /A /J or /AJ; none: all):\n"
      "  /A  \"APL\", applications          /J  \"JFEP\", Japanese input front ends\n"
      "  /M  \"MDEV\"                       /D  \"DDEV\"\n"
      "  /N  \"NULL\"\n"
      "/S starts the SETUP.INI installer instead.\n"
      "\n"
      "The machine profile is read from the file named by TORVA_MACHINE, else machine.toml in\n"
      "the current directory, else the default machine: drive A: is the current directory\n"
      "(write-protected), B: is a floppy drive with no disk in it, C: is %s.\n"
      "The installer's own file on the machine, which every installation copies to\n"
      "C:\\TORVA\\TORVA.EXE, is a small DOS program: under DOS it only says that torva runs on\n"
      "its host; started on this machine it runs torva.\n"
      "\n"
      "Environment: TORVA_MACHINE (profile), TORVA_KEYS or TORVA_KEYS_FILE (a key script instead\n"
      "of the keyboard), TORVA_CONSOLE_LOG (every console byte), TORVA_SCREEN_DUMP (screen\n"
      "snapshots as JSON lines), TORVA_CLOCK=instant (waits return at once).\n"
      "TORVA_TRACE=FILE writes a line per built-in call of the script to FILE; TORVA_RECORD=FILE\n"
      "records the keys typed as a key script that TORVA_KEYS_FILE=FILE replays unattended.\n",
      platform::default_drive_c_path().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = frame::run_author_tool(argc, argv, kProgramImageBytes)) return *status;
  // --preview ARGS...: the same run on copies of the writable drives, then what it would change.
  if (argc > 1 && std::strcmp(argv[1], platform::kPreviewOption) == 0)
    return platform::run_preview(argc, argv);
  if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
    if (std::strcmp(argv[1], "--help") == 0) return print_help(), 0;
    if (std::strcmp(argv[1], "--version") == 0) return std::puts(kVersion), 0;
    std::fprintf(stderr, "torva: unknown option %s (try torva --help)\n", argv[1]);
    return kHostErrorStatus;
  }

  return platform::run_on_machine({"torva", "TORVA.EXE", kProgramImageBytes, platform::installer_file()},
                                  argc, argv,
                                  [](platform::Machine& machine, std::vector<std::string>& arguments) {
                                    // The program's argv[0] is the DOS path of its own file.
                                    arguments.insert(arguments.begin(), machine.program_path());
                                    std::vector<char*> dos_argv;
                                    for (auto& a : arguments) dos_argv.push_back(a.data());
                                    dos_argv.push_back(nullptr);
                                    frame::Program program(machine);
                                    program.run(static_cast<int>(arguments.size()), dos_argv.data());
                                  });
}
