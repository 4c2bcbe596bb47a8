// A program with a script open, syntax trees built by hand in its script memory, and the
// compiler and the machine run on them. Errors are read back from the console as the user sees them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/builtin_table.hpp"
#include "builtins/library.hpp"
#include "frame/runtime.hpp"
#include "platform/process_end.hpp"
#include "script/syntax_tree.hpp"
#include "support/test_machine.hpp"
#include "vm/code_generator.hpp"
#include "vm/opcodes.hpp"
#include "vm/virtual_machine.hpp"

namespace vm_test {

namespace node = script::node;
using script::Node;

inline constexpr std::string_view kMainScript = "A:\\INST.SUP";
inline constexpr std::string_view kIncludeFile = "A:\\PARTS.INC";

// How a run ended: at OP_END, or through the end of the process with a status.
struct Outcome {
  bool reached_end = false;
  int status = 0;
  std::string console;
  std::string host_message;
};

// The error line of fatal_error for the main script.
inline std::string error_line(int line, std::string_view message) {
  return "\r\n" + std::string(kMainScript) + " (" + std::to_string(line) + "): " + std::string(message) +
         "\r\n";
}

// A listing of compiled code, one instruction a line: its offset, its name and its operands
// ("0 OP_PUSHINT 5", "30 OP_CASE -1 48", "8 OP_PUSHSTR \"text\"").
inline std::string disassemble(const vm::CompiledScript& script) {
  const std::span<const std::uint8_t> code = script.code;
  std::string listing;
  std::size_t offset = 0;
  while (offset + vm::kHeaderBytes <= code.size()) {
    const auto header = vm::InstructionHeader::read(code, offset);
    const vm::OpcodeInfo* row = vm::find_opcode(header.opcode());
    listing += std::to_string(offset);
    listing += ' ';
    if (!row || offset + row->size_bytes > code.size()) {
      listing += "? " + std::to_string(header.opcode()) + "\n";
      break;
    }
    listing += row->name;
    const std::size_t operands = offset + vm::kHeaderBytes;
    switch (row->operands) {
      case vm::Operands::none:
        break;
      case vm::Operands::word:
      case vm::Operands::target:
        listing += ' ' + std::to_string(vm::read_word(code, operands));
        break;
      case vm::Operands::value: {
        const std::uint32_t value = vm::read_value(code, operands);
        if (row->opcode == vm::Opcode::op_pushstr && value < script.literals.size())
          listing += " \"" + std::string(script.literals[value].get().text) + "\"";
        else
          listing += ' ' + std::to_string(static_cast<std::int32_t>(value));
        break;
      }
      case vm::Operands::value_target:
        listing += ' ' + std::to_string(static_cast<std::int32_t>(vm::read_value(code, operands)));
        listing += ' ' + std::to_string(vm::read_word(code, operands + 4));
        break;
    }
    listing += '\n';
    offset += row->size_bytes;
  }
  return listing;
}

class ScriptRun {
 public:
  explicit ScriptRun(test_support::TestMachineOptions options = {})
      : machine_(std::move(options)), runtime_(machine_.machine()), buffer_(vm::kMaxCodeBytes) {
    runtime_.set_up("A:\\TORVA.EXE");
    library_.emplace(runtime_);
    runtime_.work().script_path.assign(kMainScript);
    name_file(0, kMainScript);
    name_file(1, kIncludeFile);
    runtime_.mark_script_open();
    machine_.take_console();
  }

  frame::Runtime& runtime() { return runtime_; }
  builtins::Library& library() { return *library_; }
  test_support::TestMachine& machine() { return machine_; }

  // Nodes built from now on carry this file index and line.
  ScriptRun& at(int line, int file_index = 0) {
    line_ = line;
    file_index_ = file_index;
    return *this;
  }

  Node* make(int kind, Node* left = nullptr, Node* right = nullptr, std::int32_t value = 0,
             const char* text = nullptr) {
    Node* n = script::new_node(runtime_);
    n->kind_word = static_cast<std::uint16_t>(kind | (file_index_ << script::kFileIndexShift));
    n->line_word = static_cast<std::uint16_t>(line_ | (left ? script::kLeftPresent : 0) |
                                              (right ? script::kRightPresent : 0));
    n->value = value;
    if (text) n->text = script::new_text(runtime_, text);
    n->first = left ? left : right;
    n->second = left ? right : nullptr;
    return n;
  }

  // Expressions.
  Node* integer(std::int32_t v) { return make(node::kInt, nullptr, nullptr, v); }
  Node* str(const std::string& s) { return make(node::kStr, nullptr, nullptr, 0, s.c_str()); }
  Node* ivar(const std::string& name) {
    return make(node::kIntegerVariable, nullptr, nullptr, 0, name.c_str());
  }
  Node* svar(const std::string& name) {
    return make(node::kStringVariable, nullptr, nullptr, 0, name.c_str());
  }
  Node* sysvar(const std::string& name) {
    return make(node::kSystemVariable, nullptr, nullptr, 0, ("." + name).c_str());
  }
  Node* op(int kind, Node* left, Node* right) { return make(kind, left, right); }
  Node* negate(Node* e) { return make(node::kMinus, integer(0), e); }
  Node* logical_not(Node* e) { return make(node::kNot, e); }
  Node* assign(Node* target, Node* value) { return make(node::kAssign, target, value); }
  Node* call(std::string_view name, std::initializer_list<Node*> arguments) {
    const int number = builtins::find_builtin(name);
    EXPECT_GE(number, 0) << name;
    Node* chain = nullptr;
    for (auto it = std::rbegin(arguments); it != std::rend(arguments); ++it)
      chain = make(node::kArg, *it, chain);
    return make(node::kCall, chain, nullptr, number);
  }

  // Statements.
  Node* expr(Node* e) { return make(node::kExpr, e); }
  Node* print(Node* e) { return expr(call("print", {e})); }
  // A balanced sequence, so that long lists stay shallow.
  Node* seq(std::vector<Node*> statements) { return seq_of(statements, 0, statements.size()); }
  Node* if_(Node* condition, Node* then, Node* otherwise = nullptr) {
    return make(node::kIf, condition, make(node::kBranches, then, otherwise));
  }
  Node* while_(Node* condition, Node* body) { return make(node::kWhile, condition, body); }
  Node* do_(Node* body, Node* condition) { return make(node::kDo, body, condition); }
  Node* switch_(Node* e, Node* body) { return make(node::kSwitch, e, body); }
  Node* case_(std::int32_t v) { return make(node::kCase, nullptr, nullptr, v); }
  Node* default_() { return make(node::kDefault); }
  Node* break_() { return make(node::kBreak); }
  Node* goto_(const std::string& label) { return make(node::kGoto, nullptr, nullptr, 0, label.c_str()); }
  Node* label(const std::string& name) { return make(node::kLabel, nullptr, nullptr, 0, name.c_str()); }

  // Compiles the tree (which is consumed); the result is kept for run() and the accessors.
  vm::CompiledScript& compile(Node* root) {
    compiled_.reset();
    compiled_.emplace(vm::compile_script(runtime_, root, buffer_));
    return *compiled_;
  }
  std::string listing(Node* root) { return disassemble(compile(root)); }

  // Compiles and runs; a fault at either stage ends the process and is in the outcome. With
  // Fusion::off the machine runs every instruction on its own.
  Outcome run(Node* root, vm::Fusion fusion = vm::Fusion::on) {
    Outcome outcome;
    try {
      compile(root);
      vm::VirtualMachine machine(runtime_, *compiled_, *library_, fusion);
      machine.run();
      stack_depth_at_end_ = machine.stack_depth();
      outcome.reached_end = true;
    } catch (const platform::ProcessEnd& end) {
      outcome.status = end.status;
      outcome.host_message = end.host_message;
    }
    outcome.console = machine_.take_console();
    return outcome;
  }
  // Runs root after ".error;", as the prologue names .error first so that it is integer
  // variable 0, where every built-in call leaves its status; returns what the run printed.
  // A run that does not reach its end fails the test.
  std::string printed(Node* root) {
    const Outcome outcome = run(seq({expr(sysvar("error")), root}));
    EXPECT_TRUE(outcome.reached_end) << outcome.console;
    return outcome.console;
  }
  // Runs root, which must end with a fault, and returns the fault's error line.
  std::string fault(Node* root) {
    const Outcome outcome = run(root);
    EXPECT_FALSE(outcome.reached_end);
    EXPECT_EQ(outcome.status, 1);
    const std::size_t abort_line = outcome.console.find("i\xbd\xb8\xd8\xcc\xdf\xc4 ");
    return outcome.console.substr(0, abort_line);
  }

  std::size_t stack_depth_at_end() const { return stack_depth_at_end_; }
  vm::Cells& cells() { return compiled_->cells; }

 private:
  void name_file(std::size_t index, std::string_view path) {
    auto& entry = runtime_.file_table()[index];
    std::memset(entry.name.data(), 0, entry.name.size());
    path.copy(entry.name.data(), entry.name.size() - 1);
  }
  Node* seq_of(const std::vector<Node*>& statements, std::size_t begin, std::size_t end) {
    if (end - begin == 0) return nullptr;
    if (end - begin == 1) return statements[begin];
    const std::size_t middle = begin + (end - begin) / 2;
    return make(node::kSeq, seq_of(statements, begin, middle), seq_of(statements, middle, end));
  }

  test_support::TestMachine machine_;
  frame::Runtime runtime_;
  std::optional<builtins::Library> library_;  // made once the runtime is set up
  std::vector<std::uint8_t> buffer_;
  std::optional<vm::CompiledScript> compiled_;
  std::size_t stack_depth_at_end_ = 0;
  int line_ = 1;
  int file_index_ = 0;
};

}  // namespace vm_test
