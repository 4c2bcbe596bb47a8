#include "frame/program.hpp"

#include <string>

#include "builtins/library.hpp"
#include "frame/command_line.hpp"
#include "frame/messages.hpp"
#include "frame/paths.hpp"
#include "frame/script_list.hpp"
#include "platform/machine.hpp"
#include "platform/process_end.hpp"
#include "platform/sjis.hpp"
#include "script/parser.hpp"
#include "script/reader.hpp"
#include "script/syntax_tree.hpp"
#include "vm/code_generator.hpp"
#include "vm/system_variables.hpp"
#include "vm/virtual_machine.hpp"

namespace frame {
namespace {

constexpr int kHostErrorStatus = 2;
constexpr std::string_view kScriptExtension = ".SUP";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Ends the run with a host error (exit status 2) for what the host tools refuse.
[[noreturn]] void end_with_host_error(std::string_view what) {
  platform::end_process(kHostErrorStatus, "torva: " + std::string(what));
}

}  // namespace

Program::Program(platform::Machine& machine) : runtime_(machine) {}

void Program::run(int argc, char** argv) {
  runtime_.set_up(argc > 0 ? argv[0] : "");
  if (parse_command_line(runtime_, categories_, argc, argv)) enter_setup_mode(runtime_);
  continue_from_command_line();
}

void Program::continue_from_command_line() {
  check_script_path(ScriptPathUse::run);
  vm::CompiledScript compiled = read_and_compile({});

  // The run of the script, and the end when it runs off its last instruction.
  builtins::Library builtins(runtime_);
  vm::run_code(runtime_, compiled, builtins);
  runtime_.exit_program(0);
  runtime_.end_process(0);
}

void Program::check_script_path(ScriptPathUse use) {
  platform::Machine& machine = runtime_.machine();
  Console& console = runtime_.console();
  WorkArea& work = runtime_.work();

  // The drive of the path must exist.
  work.script_path.assign(normalize_path(machine, work.script_path.view()));
  if (drive_invalid(machine, work.script_path.view())) {
    // A run writes this straight to the console; a check reports it as the message.
    if (use == ScriptPathUse::run)
      console.con_puts(message(Message::drive_missing));
    else
      work.message.assign(message(Message::drive_missing));
    runtime_.exit_program(1);
  }

  // A directory: the script list chooses the script.
  if (is_directory(machine, work.script_path.view())) {
    if (use == ScriptPathUse::check)
      end_with_host_error("--check and --disasm take a script file, not a directory");
    work.script_path.assign(run_script_list(runtime_, categories_, work.script_path.view()));
    const std::string maker = read_head_value(runtime_, work.script_path.view(), ".maker", kMakerWidth);
    console.screen_clear();
    console.cursor_to(40 - static_cast<int>(maker.size()) / 2, 1);
    console.con_puts(maker);
    console.cursor_to(29, 12);
  }

  // The script file itself, with its extension.
  work.script_path.assign(normalize_path(machine, work.script_path.view()));
  check_extension();
  if (!is_file(machine, work.script_path.view())) {
    if (use == ScriptPathUse::check)
      end_with_host_error("no script " + platform::sjis::to_utf8_lossy(work.script_path.view()));
    script_file_error(message(Message::script_not_found));
  }
}

vm::CompiledScript Program::read_and_compile(const CompileWatch& watch) {
  // The code buffer, held to the end.
  code_buffer_ = runtime_.block_alloc(kCodeBufferBytes);
  if (!code_buffer_) runtime_.fatal_error(ErrorCode::not_enough_memory);

  // The script is open: from here on errors name it.
  script::Reader reader(runtime_, watch.source);
  if (reader.open_source(runtime_.work().script_path.view()) < 0)
    script_file_error(message(Message::script_cannot_open));
  runtime_.mark_script_open();
  runtime_.script_dir_of();
  runtime_.console().con_puts(message(Message::reading_notice));

  // The parse, the mandatory declarations, the compile. A syntax error, an unknown built-in
  // or a limit ends the run inside.
  script::Node* root = script::parse_script(runtime_, reader, watch.source);
  if (watch.tree) watch.tree(root);
  if ((reader.declarations() & vm::kMandatoryDeclarations) != vm::kMandatoryDeclarations) {
    script::release_tree(runtime_, root);
    check_declarations(reader.declarations());
  }
  return vm::compile_script(runtime_, root, code_buffer_.bytes, watch.compile);
}

void Program::check_extension() {
  // Scan back from the last character for the first ".", "\\" or ":"; the trail byte of a
  // two-byte character is not taken for a "\\".
  WorkArea& work = runtime_.work();
  const std::string_view path = work.script_path.view();
  const std::size_t name_start = after_last_separator(path, true);
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string_view::npos && dot >= name_start) {
    if (!equals_ignoring_ascii_case(path.substr(dot), kScriptExtension)) {
      work.message.assign(message(Message::extension_wrong));
      runtime_.exit_program(1);
    }
    return;
  }
  // A path that does not fit the field any more cannot name a script: it is looked for as
  // written, cut, and is then not found.
  work.script_path.append(kScriptExtension);
}

void Program::script_file_error(std::string_view text) {
  WorkArea& work = runtime_.work();
  work.message.assign(fill(message(Message::script_file_format), {work.script_path.view(), text}));
  runtime_.exit_program(1);
  runtime_.end_process(1);
}

void Program::check_declarations(std::uint32_t declarations) {
  const std::uint32_t missing = ~declarations & vm::kMandatoryDeclarations;
  WorkArea& work = runtime_.work();
  std::string text(message(Message::script_prefix));
  text += work.script_path.view();
  text += message(Message::declarations_missing);
  bool first = true;
  for (std::size_t bit = 0; bit < vm::kSystemVariables.size(); ++bit) {
    if ((missing & (1u << bit)) == 0) continue;
    if (!first) text += ", ";
    text += '.';
    text += vm::kSystemVariables[bit].name;
    first = false;
  }
  text += message(Message::declarations_end);
  work.message.assign(text);
  runtime_.exit_program(1);
  runtime_.end_process(1);
}

}  // namespace frame
