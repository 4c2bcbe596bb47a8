#include "frame/runtime.hpp"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "frame/critical_prompt.hpp"
#include "frame/paths.hpp"
#include "frame/text_window.hpp"
#include "platform/dos_files.hpp"
#include "platform/keyboard.hpp"
#include "platform/machine.hpp"
#include "platform/process_end.hpp"

namespace frame {

Runtime::Runtime(platform::Machine& machine) : machine_(machine), console_(machine, *this) {}

Runtime::~Runtime() = default;

std::span<FileEntry, kMaxSourceFiles> Runtime::file_table() {
  return std::span<FileEntry, kMaxSourceFiles>(reinterpret_cast<FileEntry*>(file_table_block_.bytes.data()),
                                               kMaxSourceFiles);
}

Block Runtime::block_alloc(std::uint16_t size) {
  const auto paragraphs = static_cast<std::uint16_t>((static_cast<std::uint32_t>(size) + 15) / 16);
  const auto allocation = machine_.memory().allocate(paragraphs);
  if (!allocation.segment) return {};
  return {*allocation.segment, machine_.memory().block(*allocation.segment)};
}

int Runtime::block_free(const Block& block) { return machine_.memory().free(block.segment) ? 0 : -1; }

void* Runtime::heap_alloc(std::size_t size) {
  void* p = ::operator new(size, std::nothrow);
  if (!p) fatal_error(ErrorCode::cannot_allocate_memory);
  return p;
}

char* Runtime::heap_strdup(std::string_view text) {
  auto* copy = static_cast<char*>(heap_alloc(text.size() + 1));
  text.copy(copy, text.size());
  copy[text.size()] = 0;
  return copy;
}

void Runtime::heap_free(void* block) { ::operator delete(block); }

void Runtime::set_up(std::string_view program_path) {
  // Memory: the work area and the file table, held to the end, and a probe that the code
  // buffer will fit.
  phase_ = kPhaseStart;
  work_block_ = block_alloc(kWorkAreaBytes);
  if (!work_block_) fatal_error(ErrorCode::not_enough_memory);
  work_ = new (work_block_.bytes.data()) WorkArea();
  file_table_block_ = block_alloc(static_cast<std::uint16_t>(kFileTableBytes));
  if (!file_table_block_) fatal_error(ErrorCode::not_enough_memory);
  {
    const Block probe = block_alloc(kCodeBufferBytes);
    if (!probe) fatal_error(ErrorCode::not_enough_memory);
    block_free(probe);
  }

  // The machine state the program takes for the run.
  prompt_active_ = false;
  windows_ = std::make_unique<TextWindows>(machine_);
  install_critical_prompt();
  console_.keys_install();
  console_.line_mode_enter();

  // Where the user was.
  auto& dos = machine_.files();
  saved_drive_ = dos.current_drive();
  std::string saved{static_cast<char>('A' + saved_drive_), ':', '\\'};
  if (auto cwd = dos.current_directory(0); cwd.ok()) saved += cwd.value;
  work_->saved_directory.assign(std::string_view(saved).substr(0, kSavedDirectoryMax));
  work_->script_path.assign(work_->saved_directory.view());
  work_->program_path.assign(program_path);
}

void Runtime::install_critical_prompt() {
  console_.harderr_install(platform::make_handler(
      [this](const platform::CriticalError& error) { return critical_prompt(*this, *windows_, error); }));
}

int Runtime::run_child(const std::function<int()>& child) {
  console_.harderr_remove();
  console_.keys_restore();
  const int code = child();
  install_critical_prompt();
  // Saves again whatever the child left in force: that is what the exit puts back.
  console_.keys_install();
  return code;
}

void Runtime::script_dir_of() {
  const std::string_view path = work_->script_path.view();
  std::size_t cut = after_last_separator(path, false);
  if (cut == 0) cut = after_last_separator(path, true);
  work_->script_directory.assign(cut == 0 ? path : path.substr(0, cut));
}

void Runtime::exit_program(int code) {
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

void Runtime::print_abort_line() {
  if (phase_ != kPhaseScriptOpen) {
    console_.con_puts(message(Message::program_title));
  } else {
    console_.con_puts(message(Message::script_prefix));
    console_.con_puts(work_->script_path.view());
    console_.con_puts(" ");
  }
  console_.con_puts(message(Message::aborted));
}

void Runtime::fatal_error(ErrorCode code) {
  if (work_) {
    if (code == ErrorCode::not_enough_memory) {
      work_->message.assign(fill("\n%s\n", {error_text(ErrorCode::not_enough_memory)}));
    } else {
      const auto index = error_position_.file_index;
      std::string_view name;
      if (file_table_block_ && index < kMaxSourceFiles) {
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
  end_process(1);
}

void Runtime::end_process(int code) { platform::end_process(code); }

}  // namespace frame
