#include "frame/program.hpp"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "builtins/edit_buffer.hpp"
#include "frame/command_line.hpp"
#include "frame/critical_prompt.hpp"
#include "frame/messages.hpp"
#include "frame/paths.hpp"
#include "frame/script_list.hpp"
#include "frame/text_window.hpp"
#include "platform/dos_files.hpp"
#include "platform/keyboard.hpp"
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

}  // namespace

Program::Program(platform::Machine& machine) : machine_(machine), console_(machine, *this) {}

Program::~Program() = default;

builtins::EditBuffer& Program::edit_buffer() {
  if (!edit_buffer_) edit_buffer_ = std::make_unique<builtins::EditBuffer>();
  return *edit_buffer_;
}

std::span<script::FileEntry, script::kMaxSourceFiles> Program::file_table() {
  return std::span<script::FileEntry, script::kMaxSourceFiles>(
      reinterpret_cast<script::FileEntry*>(file_table_block_.bytes.data()), script::kMaxSourceFiles);
}

Block Program::block_alloc(std::uint16_t size) {
  const auto paragraphs = static_cast<std::uint16_t>((static_cast<std::uint32_t>(size) + 15) / 16);
  const auto allocation = machine_.memory().allocate(paragraphs);
  if (!allocation.segment) return {};
  return {*allocation.segment, machine_.memory().block(*allocation.segment)};
}

int Program::block_free(const Block& block) { return machine_.memory().free(block.segment) ? 0 : -1; }

void* Program::heap_alloc(std::size_t size) {
  void* p = ::operator new(size, std::nothrow);
  if (!p) fatal_error(ErrorCode::cannot_allocate_memory);
  return p;
}

char* Program::heap_strdup(std::string_view text) {
  auto* copy = static_cast<char*>(heap_alloc(text.size() + 1));
  text.copy(copy, text.size());
  copy[text.size()] = 0;
  return copy;
}

void Program::heap_free(void* block) { ::operator delete(block); }

void Program::run(int argc, char** argv) {
  set_up(argc > 0 ? argv[0] : "");

  // 7. The command line.
  if (parse_command_line(*this, categories_, argc, argv)) enter_setup_mode(*this);
  continue_from_command_line();
}

void Program::set_up(std::string_view program_path) {
  // 1. - 4. Memory.
  phase_ = kPhaseStart;
  work_block_ = block_alloc(kWorkAreaBytes);
  if (!work_block_) fatal_error(ErrorCode::not_enough_memory);
  work_ = new (work_block_.bytes.data()) WorkArea();
  file_table_block_ = block_alloc(static_cast<std::uint16_t>(script::kFileTableBytes));
  if (!file_table_block_) fatal_error(ErrorCode::not_enough_memory);
  {
    const Block probe = block_alloc(kCodeBufferBytes);
    if (!probe) fatal_error(ErrorCode::not_enough_memory);
    block_free(probe);
  }

  // 5. The machine state the program takes for the run.
  prompt_active_ = false;
  windows_ = std::make_unique<TextWindows>(machine_);
  install_critical_prompt();
  console_.keys_install();
  console_.line_mode_enter();

  // 6. Where the user was.
  auto& dos = machine_.files();
  saved_drive_ = dos.current_drive();
  target_drive_ = saved_drive_;
  std::string saved{static_cast<char>('A' + saved_drive_), ':', '\\'};
  if (auto cwd = dos.current_directory(0); cwd.ok()) saved += cwd.value;
  work_->saved_directory.assign(std::string_view(saved).substr(0, kSavedDirectoryMax));
  work_->script_path.assign(work_->saved_directory.view());
  work_->program_path.assign(program_path);
}

void Program::continue_from_command_line() {
  check_script_path(ScriptPathUse::run);
  vm::CompiledScript compiled = read_and_compile({});

  // 21. - 22.
  vm::run_code(*this, compiled);
  exit_program(0);
  end_process(0);  // reached only if the exit routine declined (the prompt is waiting)
}

void Program::check_script_path(ScriptPathUse use) {
  // 8. - 9.
  work_->script_path.assign(normalize_path(machine_, work_->script_path.view()));
  if (drive_invalid(machine_, work_->script_path.view())) {
    // A run writes this straight to the console; a check reports it as the message.
    if (use == ScriptPathUse::run)
      console_.con_puts(message(Message::drive_missing));
    else
      work_->message.assign(message(Message::drive_missing));
    exit_program(1);
  }

  // 10. A directory: the script list chooses the script.
  if (is_directory(machine_, work_->script_path.view())) {
    if (use == ScriptPathUse::check) end_with_host_error("--check and --disasm take a script file, not a directory");
    work_->script_path.assign(run_script_list(*this, categories_, work_->script_path.view()));
    const std::string maker = read_head_value(*this, work_->script_path.view(), ".maker", kMakerWidth);
    console_.screen_clear();
    console_.cursor_to(40 - static_cast<int>(maker.size()) / 2, 1);
    console_.con_puts(maker);
    console_.cursor_to(29, 12);
  }

  // 11. - 13.
  work_->script_path.assign(normalize_path(machine_, work_->script_path.view()));
  check_extension();
  if (!is_file(machine_, work_->script_path.view())) {
    if (use == ScriptPathUse::check)
      end_with_host_error("no script " + platform::sjis::to_utf8_lossy(work_->script_path.view()));
    script_file_error(message(Message::script_not_found));
  }
}

vm::CompiledScript Program::read_and_compile(const CompileWatch& watch) {
  // 14. The code buffer, held to the end.
  code_buffer_ = block_alloc(kCodeBufferBytes);
  if (!code_buffer_) fatal_error(ErrorCode::not_enough_memory);

  // 15. - 17. The script is open: from here on errors name it.
  script::Reader reader(*this, watch.source);
  if (reader.open_source(work_->script_path.view()) < 0) script_file_error(message(Message::script_cannot_open));
  phase_ = kPhaseScriptOpen;
  script_dir_of();
  console_.con_puts(message(Message::reading_notice));

  // 18. - 20. A syntax error, an unknown built-in or a limit ends the run inside.
  script::Node* root = script::parse_script(*this, reader, watch.source);
  if (watch.tree) watch.tree(root);
  if ((declaration_mask_ & vm::kMandatoryDeclarations) != vm::kMandatoryDeclarations) {
    script::release_tree(*this, root);
    check_declarations();
  }
  return vm::compile_script(*this, root, code_buffer_.bytes, watch.compile);
}

void Program::install_critical_prompt() {
  console_.harderr_install(platform::make_handler(
      [this](const platform::CriticalError& error) { return critical_prompt(*this, *windows_, error); }));
}

int Program::run_child(const std::function<int()>& child) {
  console_.harderr_remove();
  console_.keys_restore();
  const int code = child();
  install_critical_prompt();
  // Saves again whatever the child left in force: that is what the exit puts back.
  console_.keys_install();
  return code;
}

void Program::check_extension() {
  // Scan back from the last character for the first ".", "\\" or ":"; the trail byte of a
  // two-byte character is not taken for a "\\".
  const std::string_view path = work_->script_path.view();
  const std::size_t name_start = after_last_separator(path, true);
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string_view::npos && dot >= name_start) {
    if (!equals_ignoring_ascii_case(path.substr(dot), kScriptExtension)) {
      work_->message.assign(message(Message::extension_wrong));
      exit_program(1);
    }
    return;
  }
  // A path that does not fit the field any more cannot name a script: it is looked for as
  // written, cut, and is then not found.
  work_->script_path.append(kScriptExtension);
}

void Program::script_dir_of() {
  const std::string_view path = work_->script_path.view();
  std::size_t cut = after_last_separator(path, false);
  if (cut == 0) cut = after_last_separator(path, true);
  work_->script_directory.assign(cut == 0 ? path : path.substr(0, cut));
}

void Program::exit_program(int code) {
  if (prompt_active_) return;
  if (phase_ == kPhaseStart + kPhaseListBit) console_.cursor_to(1, 24);
  console_.line_mode_leave();
  console_.keys_restore();
  auto& dos = machine_.files();
  dos.select_drive(saved_drive_);
  if (work_) dos.change_directory(work_->saved_directory.view());
  if (code != 0) {
    if (work_) console_.con_puts(work_->message.view());
    print_abort_line();
  }
  console_.harderr_remove();
  // Nobody types into the flush at the end: the key script is not asked for more keys.
  machine_.keyboard().stop_typing();
  while (console_.con_raw(0xFF) != 0) {
  }
  end_process(code);
}

void Program::print_abort_line() {
  if (phase_ != kPhaseScriptOpen) {
    console_.con_puts(message(Message::program_title));
  } else {
    console_.con_puts(message(Message::script_prefix));
    console_.con_puts(work_->script_path.view());
    console_.con_puts(" ");
  }
  console_.con_puts(message(Message::aborted));
}

void Program::fatal_error(ErrorCode code) {
  if (work_) {
    if (code == ErrorCode::not_enough_memory) {
      work_->message.assign(fill("\n%s\n", {error_text(ErrorCode::not_enough_memory)}));
    } else {
      const auto index = error_position_.file_index;
      std::string_view name;
      if (file_table_block_ && index < script::kMaxSourceFiles) {
        const auto& entry = file_table()[index];
        name = std::string_view(entry.name.data(), ::strnlen(entry.name.data(), entry.name.size()));
      }
      char line[8];
      std::snprintf(line, sizeof line, "%d", error_position_.line & kShownLineMask);
      work_->message.assign(fill("\n%s (%s): %s\n", {name, line, error_text(code)}));
    }
  } else if (code == ErrorCode::not_enough_memory) {
    // The work area itself could not be had: the message goes straight to the console.
    console_.con_puts(fill("\n%s\n", {error_text(ErrorCode::not_enough_memory)}));
  }
  exit_program(1);
  end_process(1);  // reached only if the exit routine declined (the prompt is waiting)
}

void Program::script_file_error(std::string_view text) {
  work_->message.assign(fill(message(Message::script_file_format), {work_->script_path.view(), text}));
  exit_program(1);
  end_process(1);
}

void Program::check_declarations() {
  const std::uint32_t missing = ~declaration_mask_ & vm::kMandatoryDeclarations;
  std::string text(message(Message::script_prefix));
  text += work_->script_path.view();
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
  work_->message.assign(text);
  exit_program(1);
  end_process(1);
}

void Program::end_with_host_error(std::string_view what) const {
  platform::end_process(kHostErrorStatus, "torva: " + std::string(what));
}

void Program::end_process(int code) { platform::end_process(code); }

}  // namespace frame
