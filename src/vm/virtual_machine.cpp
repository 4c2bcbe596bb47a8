#include "vm/virtual_machine.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "builtins/builtin_table.hpp"
#include "frame/runtime.hpp"
#include "vm/operators.hpp"
#include "vm/steps.hpp"

namespace vm {

using frame::ErrorCode;

namespace {

constexpr int kAbortExitCode = 1;
// The switches the machine keeps open at once (each holds its switched value on the stack).
constexpr int kMaxSwitchDepth = static_cast<int>(kValueStackDepth);

// The integer of an integer-like record, read in line; any other kind goes the checking way
// (and ends the run with "Type mismatch").
std::int32_t integer_of(Cells& cells, const Value& value) {
  if (value.kind == ValueKind::integer) return value.integer;
  if (value.kind == ValueKind::integer_variable) return cells.cell_of(value).integer;
  return int_arg(cells, value);
}

// An arithmetic, logical or comparison operator on the two records on top of the stack when
// both are integer-like: the result takes their place, nothing having to be released. Returns
// false, and leaves the stack alone, for every other pair (the general operator handles it).
template <Opcode kOperator>
bool integer_operation(Cells& cells, std::array<Value, kValueStackDepth>& stack, std::size_t& depth) {
  if (depth < 2) return false;
  Value& left = stack[depth - 2];
  const Value& right = stack[depth - 1];
  if (!is_integer_like(left) || !is_integer_like(right)) return false;
  const std::int32_t l = integer_of(cells, left);
  const std::int32_t r = integer_of(cells, right);
  left = Value::of_integer(integer_operator(cells, kOperator, l, r));
  --depth;
  return true;
}

}  // namespace

VirtualMachine::~VirtualMachine() {
  while (depth_ > 0) free_value(runtime_, stack_[--depth_]);
}

void VirtualMachine::stack_overflow() { runtime_.fatal_error(ErrorCode::stack_overflow); }

void VirtualMachine::push(OwnedValue value) {
  if (depth_ == kValueStackDepth) runtime_.fatal_error(ErrorCode::stack_overflow);
  stack_[depth_++] = value.release();
}

OwnedValue VirtualMachine::pop() {
  if (depth_ == 0) runtime_.fatal_error(ErrorCode::stack_underflow);
  return OwnedValue(runtime_, stack_[--depth_]);
}

// What follows the assignment of a fused statement: the switch it closes, the test it was
// joined with.
[[gnu::always_inline]] inline std::uint32_t VirtualMachine::finish_statement(const StepCode& steps,
                                                                             const Step& step) {
  if (step.closes_switch) close_switch();
  return step.joined ? test(steps[step.after]) : step.after;
}

// A fused comparison jump.
[[gnu::always_inline]] inline std::uint32_t VirtualMachine::test(const Step& step) {
  const bool holds = (order_of(*step.integers.left, *step.integers.right) & step.accepted_orders) != 0;
  return holds == (step.fused == Fused::jump_if_comparison) ? step.target : step.after;
}

// A case chain met before any of its tests has matched, an integer on top of the stack.
[[gnu::always_inline]] inline std::uint32_t VirtualMachine::search_chain(const Step& step) {
  const std::int32_t switched = integer_of(script_.cells, stack_[depth_ - 1]);
  for (std::uint32_t k = 0; k < step.covers; ++k) {
    if (step.chain.tests[k].value != switched) continue;
    matched_ = true;
    budget_ += step.covers - (k + 1);  // the tests behind the match never ran
    return step.chain.tests[k].match;
  }
  return step.after;
}

// The stack holds at least the switched value.
[[gnu::always_inline]] inline void VirtualMachine::close_switch() {
  if (switch_depth_ > 0) --switch_depth_;
  if (stack_[--depth_].kind == ValueKind::string) free_value(runtime_, stack_[depth_]);
}

[[gnu::always_inline]] inline void VirtualMachine::open_switch() {
  if (switch_depth_ == kMaxSwitchDepth) runtime_.fatal_error(ErrorCode::stack_overflow);
  ++switch_depth_;
  matched_ = false;
  default_entered_[switch_depth_] = false;
}

// An arithmetic, logical or comparison operator on the two records on top of the stack: in line
// when both are integer-like, through the general operator otherwise.
template <Opcode kOperator>
[[gnu::always_inline]] inline std::uint32_t VirtualMachine::binary_operation(Cells& cells,
                                                                             std::uint32_t next) {
  if (integer_operation<kOperator>(cells, stack_, depth_)) return next;
  return general_binary(kOperator, next);
}

// The instructions that take more than a line, in line in exec_op.

[[gnu::always_inline]] inline void VirtualMachine::push_literal(std::uint32_t literal) {
  if (literal >= script_.literals.size()) runtime_.fatal_error(ErrorCode::undefined_opcode);
  push(OwnedValue(runtime_, make_string(runtime_, script_.literals[literal].get().text)));
}

[[gnu::always_inline]] inline void VirtualMachine::logical_not(Cells& cells) {
  OwnedValue operand = pop();
  OwnedValue result = not_operator(cells, operand.get());
  operand.reset();
  push(std::move(result));
}

[[gnu::always_inline]] inline std::uint32_t VirtualMachine::assign(Cells& cells, std::uint32_t next) {
  // An integer variable given an integer: the cell changes and the value is the result.
  if (depth_ >= 2 && stack_[depth_ - 2].kind == ValueKind::integer_variable &&
      is_integer_like(stack_[depth_ - 1])) {
    const std::int32_t value = integer_of(cells, stack_[depth_ - 1]);
    cells.cell_of(stack_[depth_ - 2]).integer = value;
    --depth_;
    stack_[depth_ - 1] = Value::of_integer(value);
    return next;
  }
  return general_binary(Opcode::op_assign, next);
}

[[gnu::always_inline]] inline void VirtualMachine::discard_top() {
  if (depth_ == 0) runtime_.fatal_error(ErrorCode::stack_underflow);
  if (stack_[depth_ - 1].kind == ValueKind::string) free_value(runtime_, stack_[depth_ - 1]);
  --depth_;
}

// OP_JZ and OP_JNZ.
[[gnu::always_inline]] inline std::uint32_t VirtualMachine::conditional_jump(Cells& cells, const Step& step) {
  bool zero = false;
  if (depth_ > 0 && is_integer_like(stack_[depth_ - 1])) {
    zero = integer_of(cells, stack_[depth_ - 1]) == 0;
    --depth_;
  } else {
    zero = int_arg(cells, pop().get()) == 0;
  }
  return zero == (step.opcode == Opcode::op_jz) ? step.target : step.next;
}

[[gnu::always_inline]] inline std::uint32_t VirtualMachine::case_test(Cells& cells, const Step& step) {
  if (depth_ == 0) runtime_.fatal_error(ErrorCode::stack_underflow);
  const std::int32_t switched = integer_of(cells, stack_[depth_ - 1]);
  if (switched == step.value || matched_ || default_entered_[switch_depth_]) {
    matched_ = true;
    return step.next;
  }
  // A failing test that goes back is the last test going to a default that stands before
  // it. The default's code would fall into this same test again and loop for ever; so the
  // default counts as matched, and from there the switch runs on as it falls through.
  if (step.backward) {
    matched_ = true;
    default_entered_[switch_depth_] = true;
  }
  return step.target;
}

[[gnu::always_inline]] inline void VirtualMachine::end_switch() {
  if (depth_ == 0) {
    if (switch_depth_ > 0) --switch_depth_;
    runtime_.fatal_error(ErrorCode::stack_underflow);
  }
  close_switch();
}

// In line in the dispatch loop of run, its one caller.
[[gnu::always_inline]] inline std::uint32_t VirtualMachine::exec_op(const Step& step) {
  const std::uint32_t next = step.next;
  Cells& cells = script_.cells;
  switch (step.opcode) {
    case Opcode::op_pushint:
      push_unowned(Value::of_integer(step.value));
      return next;
    case Opcode::op_pushstr:
      push_literal(static_cast<std::uint32_t>(step.value));
      return next;
    case Opcode::op_pushsvar:
      push_unowned(Value::reference(ValueKind::string_variable, step.word));
      return next;
    case Opcode::op_pushivar:
      push_unowned(Value::reference(ValueKind::integer_variable, step.word));
      return next;
    case Opcode::op_not:
      logical_not(cells);
      return next;
    case Opcode::op_mul:
      return binary_operation<Opcode::op_mul>(cells, next);
    case Opcode::op_add:
      return binary_operation<Opcode::op_add>(cells, next);
    case Opcode::op_sub:
      return binary_operation<Opcode::op_sub>(cells, next);
    case Opcode::op_div:
      return binary_operation<Opcode::op_div>(cells, next);
    case Opcode::op_mod:
      return binary_operation<Opcode::op_mod>(cells, next);
    case Opcode::op_or:
      return binary_operation<Opcode::op_or>(cells, next);
    case Opcode::op_and:
      return binary_operation<Opcode::op_and>(cells, next);
    case Opcode::op_lt:
      return binary_operation<Opcode::op_lt>(cells, next);
    case Opcode::op_gt:
      return binary_operation<Opcode::op_gt>(cells, next);
    case Opcode::op_le:
      return binary_operation<Opcode::op_le>(cells, next);
    case Opcode::op_ge:
      return binary_operation<Opcode::op_ge>(cells, next);
    case Opcode::op_eq:
      return binary_operation<Opcode::op_eq>(cells, next);
    case Opcode::op_ne:
      return binary_operation<Opcode::op_ne>(cells, next);
    case Opcode::op_assign:
      return assign(cells, next);
    case Opcode::op_cat:
      return general_binary(step.opcode, next);
    case Opcode::op_pop:
      discard_top();
      return next;
    case Opcode::op_jump:
      return step.target;
    case Opcode::op_jz:
    case Opcode::op_jnz:
      return conditional_jump(cells, step);
    case Opcode::op_call:
      call_builtin(step.word);
      return next;
    case Opcode::op_switch:
      open_switch();
      return step.target;
    case Opcode::op_case:
      return case_test(cells, step);
    case Opcode::op_endswitch:
      end_switch();
      return next;
    case Opcode::op_goto:
      for (; switch_depth_ > 0; --switch_depth_) pop();
      return step.target;
    case Opcode::op_end:
      break;  // a step of its own kind, never run as an instruction
  }
  runtime_.fatal_error(ErrorCode::undefined_opcode);
}

// In line in the dispatch loop of run, its one caller, which has made sure that the stack has
// room for the step's peak. Where an instruction of the fused form would fail, the step runs
// as its plain instruction instead (plain).
[[gnu::always_inline]] inline std::uint32_t VirtualMachine::run_fused(const StepCode& steps,
                                                                      const Step& step) {
  Cells& cells = script_.cells;
  auto plain = [&] {
    budget_ += step.covers - 1u;
    return exec_op(step);
  };
  auto operation = [&] {
    return integer_operator(cells, step.operation, *step.integers.left, *step.integers.right);
  };
  const bool divides_by_zero = step.divides && *step.integers.right == 0;
  const bool cannot_close = step.closes_switch && depth_ == 0;
  switch (step.fused) {
    case Fused::push_operation:
      if (divides_by_zero) [[unlikely]]
        return plain();
      stack_[depth_++] = Value::of_integer(operation());
      return step.after;
    case Fused::jump_unless_operation:
      if (divides_by_zero) [[unlikely]]
        return plain();
      return operation() == 0 ? step.target : step.after;
    case Fused::jump_if_operation:
      if (divides_by_zero) [[unlikely]]
        return plain();
      return operation() != 0 ? step.target : step.after;
    case Fused::jump_unless_comparison:
    case Fused::jump_if_comparison:
      return test(step);
    case Fused::switch_on_operation:
      if (divides_by_zero || switch_depth_ == kMaxSwitchDepth) [[unlikely]]
        return plain();
      stack_[depth_++] = Value::of_integer(operation());
      open_switch();
      return step.joined ? search_chain(steps[step.target]) : step.target;
    case Fused::assign_operation:
      if (divides_by_zero || cannot_close) [[unlikely]]
        return plain();
      cells.integer_at(step.word).integer = operation();
      return finish_statement(steps, step);
    case Fused::assign_sum:
      if (cannot_close) [[unlikely]]
        return plain();
      cells.integer_at(step.word).integer = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(*step.integers.left) + static_cast<std::uint32_t>(*step.integers.right));
      return finish_statement(steps, step);
    case Fused::assign_integer:
      if (cannot_close) [[unlikely]]
        return plain();
      cells.integer_at(step.word).integer = *step.integers.left;
      return finish_statement(steps, step);
    case Fused::jump_unless_integer:
      return *step.integers.left == 0 ? step.target : step.after;
    case Fused::jump_if_integer:
      return *step.integers.left != 0 ? step.target : step.after;
    case Fused::assign_concatenation: {
      const std::string_view left = *step.texts.left;
      const std::string_view right = *step.texts.right;
      if (left.size() + right.size() > kMaxStringBytes || cannot_close) [[unlikely]]
        return plain();
      std::array<char, kMaxStringBytes> joined;
      left.copy(joined.data(), left.size());
      right.copy(joined.data() + left.size(), right.size());
      cells.assign_string(cells.string_at(step.word),
                          std::string_view(joined.data(), left.size() + right.size()));
      return finish_statement(steps, step);
    }
    case Fused::assign_text:
      if (cannot_close) [[unlikely]]
        return plain();
      cells.assign_string(cells.string_at(step.word), *step.texts.left);
      return finish_statement(steps, step);
    case Fused::case_chain:
      // Only on an integer, before any test of the switch has matched.
      if (depth_ == 0 || !is_integer_like(stack_[depth_ - 1]) || matched_ || default_entered_[switch_depth_])
          [[unlikely]]
        return plain();
      return search_chain(step);
    case Fused::none:
      break;
  }
  runtime_.fatal_error(ErrorCode::undefined_opcode);
}

std::uint32_t VirtualMachine::general_binary(Opcode opcode, std::uint32_t next) {
  OwnedValue right = pop();
  OwnedValue left = pop();
  OwnedValue result = binary_operator(script_.cells, opcode, left.get(), right.get());
  right.reset();
  left.reset();
  push(std::move(result));
  return next;
}

void VirtualMachine::run() {
  const StepCode steps(runtime_.script_memory(), script_, fusion_);
  if (const std::optional<std::uint64_t> limit = runtime_.instruction_limit()) {
    budget_ = *limit;
    run_steps<Counting::on>(steps);
  } else {
    run_steps<Counting::off>(steps);
  }
}

// Counting::off leaves budget_ alone: the run is unbounded.
template <VirtualMachine::Counting kCounting>
void VirtualMachine::run_steps(const StepCode& steps) {
  // Locals, so that every step reaches the console and the error position without reading the
  // machine's members again.
  frame::Runtime& runtime = runtime_;
  frame::Console& console = runtime.console();
  std::uint32_t at = 0;
  for (;;) {
    const Step& step = steps[at];
    if (step.kind != StepKind::instruction) [[unlikely]] {
      // Code that runs off its end or names no opcode is not code of this machine.
      if (step.kind == StepKind::nothing_to_run) runtime_.fatal_error(ErrorCode::undefined_opcode);
      runtime.set_error_position(step.position);
      if (step.kind == StepKind::end) return;
      runtime_.fatal_error(ErrorCode::undefined_opcode);
    }
    runtime.set_error_position(step.position);
    console.abort_poll();
    const bool fused = step.fused != Fused::none && depth_ + step.peak <= kValueStackDepth &&
                       (kCounting == Counting::off || budget_ >= step.covers);
    if (fused) {
      if constexpr (kCounting == Counting::on) budget_ -= step.covers;
      at = run_fused(steps, step);
      continue;
    }
    if constexpr (kCounting == Counting::on) {
      if (budget_ == 0) runtime_.exit_program(kAbortExitCode);
      --budget_;
    }
    at = exec_op(step);
  }
}

void VirtualMachine::call_builtin(std::uint16_t number) {
  if (number >= builtins::kBuiltinCount) runtime_.fatal_error(ErrorCode::undefined_opcode);
  Cells& cells = script_.cells;
  OwnedValue result(runtime_, Value::of_integer(0));
  cells.status() = kStatusOk;

  // The last argument in the source is on top.
  std::array<OwnedValue, 2> arguments{OwnedValue(runtime_, Value{}), OwnedValue(runtime_, Value{})};
  const int count = builtins::kBuiltinNames[number].argument_count;
  for (int i = count - 1; i >= 0; --i) arguments[i] = pop();
  std::array<Value, 2> records{arguments[0].get(), arguments[1].get()};

  builtins_.call(number, cells, std::span<const Value>(records.data(), count), result);
  // The handler may have changed a string argument in place; the records still own the texts.
  arguments[1].reset();
  arguments[0].reset();
  push(std::move(result));
}

void run_code(frame::Runtime& runtime, CompiledScript& script, BuiltinCalls& builtins) {
  VirtualMachine(runtime, script, builtins).run();
}

}  // namespace vm
