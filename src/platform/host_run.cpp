#include "platform/host_run.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "platform/machine.hpp"
#include "platform/process_end.hpp"
#include "platform/profile.hpp"
#include "platform/sjis.hpp"

namespace platform {
namespace {

constexpr int kHostErrorStatus = 2;

}  // namespace

int run_on_machine(const HostProgram& program, int argc, char** argv,
                   const std::function<void(Machine&, std::vector<std::string>&)>& main,
                   const std::function<void(Machine&, int status)>& after_end) {
  int status = 0;
  std::string host_message;
  try {
    auto settings = MachineSettings::from_environment();
    settings.program_name = std::string(program.dos_name);
    settings.program_image_bytes = program.image_bytes;
    settings.program_dos_file = program.dos_file;
    Machine machine(load_profile(), std::move(settings));

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
      auto converted = sjis::from_utf8(argv[i]);
      if (!converted) throw std::runtime_error(std::string("argument has no Shift-JIS form: ") + argv[i]);
      arguments.push_back(std::move(*converted));
    }
    try {
      main(machine, arguments);
    } catch (const ProcessEnd& end) {
      status = end.status;
      host_message = end.host_message;
    }
    machine.finish();
    if (after_end) after_end(machine, status & 0xFF);
  } catch (const ProfileError& e) {
    std::fprintf(stderr, "%s: machine profile %s\n", program.host_name, e.what());
    return kHostErrorStatus;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program.host_name, e.what());
    return kHostErrorStatus;
  }
  if (!host_message.empty()) std::fprintf(stderr, "%s\n", host_message.c_str());
  return status & 0xFF;
}

}  // namespace platform
