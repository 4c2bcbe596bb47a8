// The virtual machine: runs compiled word-code from its first instruction to OP_END on a
// stack of value records.
//
// Before every instruction it makes the instruction's file and line the error position, so a
// run-time fault names the line that failed, and polls the keyboard for the abort keys (Ctrl+C
// and STOP end the run with exit code 1), so a script in an endless loop can always be stopped.
//
// Each open switch keeps its switched value on the stack until OP_ENDSWITCH or an OP_GOTO
// (which always leaves every open switch, since no label stands inside one) takes it off.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vm/builtin_calls.hpp"
#include "vm/code_generator.hpp"
#include "vm/opcodes.hpp"
#include "vm/steps.hpp"
#include "vm/values.hpp"

namespace frame {
class Runtime;
}

namespace vm {

constexpr std::size_t kValueStackDepth = 32;

class VirtualMachine {
 public:
  // Fusion::off runs every instruction on its own, as tests that compare both ways need.
  VirtualMachine(frame::Runtime& runtime, CompiledScript& script, BuiltinCalls& builtins,
                 Fusion fusion = Fusion::on)
      : runtime_(runtime), script_(script), builtins_(builtins), fusion_(fusion) {}
  VirtualMachine(const VirtualMachine&) = delete;
  VirtualMachine& operator=(const VirtualMachine&) = delete;
  // Releases whatever the run left on the stack.
  ~VirtualMachine();

  // Runs the code to OP_END.
  void run();

  // A 33rd value ends the run with "Stack overflow", a pop of an empty stack with "Stack
  // underflow".
  void push(OwnedValue value);
  OwnedValue pop();
  std::size_t stack_depth() const { return depth_; }

 private:
  enum class Counting { on, off };
  template <Counting kCounting>
  void run_steps(const StepCode& steps);
  // Run the instruction of a step, or its fused form, and return the number of the next step.
  std::uint32_t exec_op(const Step& step);
  void push_literal(std::uint32_t literal);
  void logical_not(Cells& cells);
  std::uint32_t assign(Cells& cells, std::uint32_t next);
  void discard_top();
  std::uint32_t conditional_jump(Cells& cells, const Step& step);
  std::uint32_t case_test(Cells& cells, const Step& step);
  void end_switch();
  std::uint32_t run_fused(const StepCode& steps, const Step& step);
  std::uint32_t test(const Step& step);
  std::uint32_t search_chain(const Step& step);
  void open_switch();
  void close_switch();
  std::uint32_t finish_statement(const StepCode& steps, const Step& step);
  // A record that owns nothing (an integer or a variable reference) onto the stack.
  void push_unowned(Value value) {
    if (depth_ == kValueStackDepth) stack_overflow();
    stack_[depth_++] = value;
  }
  [[noreturn]] void stack_overflow();
  // A two-operand operator: in line on two integer-like records, else general_binary.
  template <Opcode kOperator>
  std::uint32_t binary_operation(Cells& cells, std::uint32_t next);
  // A two-operand operator through binary_operator, on records of any kind; returns next.
  std::uint32_t general_binary(Opcode opcode, std::uint32_t next);
  void call_builtin(std::uint16_t number);

  frame::Runtime& runtime_;
  CompiledScript& script_;
  BuiltinCalls& builtins_;
  Fusion fusion_;
  std::array<Value, kValueStackDepth> stack_{};  // entries below depth_ are owned
  std::size_t depth_ = 0;
  // With an instruction limit, the instructions the run may still take.
  std::uint64_t budget_ = 0;
  int switch_depth_ = 0;
  bool matched_ = false;  // shared by all switches: set by the first matching case test
  // By switch depth: a failing case test has gone back to a default standing before it; every
  // later case test of that switch then counts as matched (see OP_CASE).
  std::array<bool, kValueStackDepth + 1> default_entered_{};
};

// Runs the compiled script to its end, calling builtins.
void run_code(frame::Runtime& runtime, CompiledScript& script, BuiltinCalls& builtins);

}  // namespace vm
