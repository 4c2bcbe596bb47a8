#include "vm/virtual_machine.hpp"

#include "builtins/builtin_table.hpp"
#include "builtins/handlers.hpp"
#include "frame/program.hpp"
#include "vm/operators.hpp"

namespace vm {
namespace {

constexpr int kStackOverflow = 13;
constexpr int kStackUnderflow = 14;
constexpr int kUndefinedOpcode = 20;

std::int32_t signed_value(std::span<const std::uint8_t> code, std::size_t offset) {
  return static_cast<std::int32_t>(read_value(code, offset));
}

}  // namespace

VirtualMachine::~VirtualMachine() {
  while (depth_ > 0) free_value(program_, stack_[--depth_]);
}

void VirtualMachine::push(OwnedValue value) {
  if (depth_ == kValueStackDepth) program_.fatal_error(kStackOverflow);
  stack_[depth_++] = value.release();
}

OwnedValue VirtualMachine::pop() {
  if (depth_ == 0) program_.fatal_error(kStackUnderflow);
  return OwnedValue(program_, stack_[--depth_]);
}

void VirtualMachine::run() {
  const std::span<const std::uint8_t> code = script_.code;
  std::size_t offset = 0;
  for (;;) {
    // Code that runs off its end or names no opcode is not code of this machine.
    if (offset + kHeaderBytes > code.size()) program_.fatal_error(kUndefinedOpcode);
    const auto header = InstructionHeader::read(code, offset);
    program_.error_position() = {static_cast<std::uint16_t>(header.file_index()), header.line};
    const OpcodeInfo* row = find_opcode(header.opcode());
    if (!row || offset + row->size_bytes > code.size()) program_.fatal_error(kUndefinedOpcode);
    if (row->opcode == Opcode::op_end) return;
    program_.console().abort_poll();
    offset = exec_op(offset, *row);
  }
}

std::uint16_t VirtualMachine::target_of(std::size_t offset, const OpcodeInfo& row) const {
  return read_word(script_.code, offset + row.size_bytes - 2);
}

std::size_t VirtualMachine::exec_op(std::size_t offset, const OpcodeInfo& row) {
  const std::span<const std::uint8_t> code = script_.code;
  const std::size_t operands = offset + kHeaderBytes;
  const std::size_t next = offset + row.size_bytes;
  Cells& cells = script_.cells;

  switch (row.opcode) {
    case Opcode::op_pushint:
      push(OwnedValue(program_, Value::of_integer(signed_value(code, operands))));
      return next;
    case Opcode::op_pushstr: {
      const std::uint32_t literal = read_value(code, operands);
      if (literal >= script_.literals.size()) program_.fatal_error(kUndefinedOpcode);
      push(OwnedValue(program_, make_string(program_, script_.literals[literal].get().text)));
      return next;
    }
    case Opcode::op_pushsvar:
      push(OwnedValue(program_, Value::reference(ValueKind::string_variable, read_word(code, operands))));
      return next;
    case Opcode::op_pushivar:
      push(OwnedValue(program_, Value::reference(ValueKind::integer_variable, read_word(code, operands))));
      return next;
    case Opcode::op_not: {
      OwnedValue operand = pop();
      OwnedValue result = not_operator(cells, operand.get());
      operand.reset();
      push(std::move(result));
      return next;
    }
    case Opcode::op_mul:
    case Opcode::op_add:
    case Opcode::op_sub:
    case Opcode::op_div:
    case Opcode::op_mod:
    case Opcode::op_or:
    case Opcode::op_and:
    case Opcode::op_lt:
    case Opcode::op_gt:
    case Opcode::op_le:
    case Opcode::op_ge:
    case Opcode::op_eq:
    case Opcode::op_ne:
    case Opcode::op_assign:
    case Opcode::op_cat: {
      OwnedValue right = pop();
      OwnedValue left = pop();
      OwnedValue result = binary_operator(cells, row.opcode, left.get(), right.get());
      right.reset();
      left.reset();
      push(std::move(result));
      return next;
    }
    case Opcode::op_pop:
      pop();
      return next;
    case Opcode::op_jump:
      return target_of(offset, row);
    case Opcode::op_jz:
    case Opcode::op_jnz: {
      const bool zero = int_arg(cells, pop().get()) == 0;
      return zero == (row.opcode == Opcode::op_jz) ? target_of(offset, row) : next;
    }
    case Opcode::op_call:
      call_builtin(read_word(code, operands));
      return next;
    case Opcode::op_switch:
      if (switch_depth_ == static_cast<int>(kValueStackDepth)) program_.fatal_error(kStackOverflow);
      ++switch_depth_;
      matched_ = false;
      default_entered_[switch_depth_] = false;
      return target_of(offset, row);
    case Opcode::op_case: {
      if (depth_ == 0) program_.fatal_error(kStackUnderflow);
      const std::int32_t switched = int_arg(cells, stack_[depth_ - 1]);
      if (switched == signed_value(code, operands) || matched_ || default_entered_[switch_depth_]) {
        matched_ = true;
        return next;
      }
      const std::uint16_t target = target_of(offset, row);
      // A failing test that goes back is the last test going to a default that stands before
      // it. The default's code would fall into this same test again and loop for ever; so the
      // default counts as matched, and from there the switch runs on as it falls through.
      if (target <= offset) {
        matched_ = true;
        default_entered_[switch_depth_] = true;
      }
      return target;
    }
    case Opcode::op_endswitch:
      if (switch_depth_ > 0) --switch_depth_;
      pop();
      return next;
    case Opcode::op_goto:
      for (; switch_depth_ > 0; --switch_depth_) pop();
      return target_of(offset, row);
    case Opcode::op_end:
      return offset;
  }
  program_.fatal_error(kUndefinedOpcode);
}

void VirtualMachine::call_builtin(std::uint16_t number) {
  if (number >= builtins::kBuiltinCount) program_.fatal_error(kUndefinedOpcode);
  Cells& cells = script_.cells;
  OwnedValue result(program_, Value::of_integer(0));
  cells.status() = builtins::kStatusOk;

  // The last argument in the source is on top.
  std::array<OwnedValue, 2> arguments{OwnedValue(program_, Value{}), OwnedValue(program_, Value{})};
  const int count = builtins::kBuiltinNames[number].argument_count;
  for (int i = count - 1; i >= 0; --i) arguments[i] = pop();
  std::array<Value, 2> records{arguments[0].get(), arguments[1].get()};

  builtins::Call call(program_, cells, number, std::span<const Value>(records.data(), count), result);
  builtins::handler_of(number)(call);
  // The handler may have changed a string argument in place; the records still own the texts.
  arguments[1].reset();
  arguments[0].reset();
  push(std::move(result));
  if (call.heap_minimize_requested()) program_.heap_minimize();
}

void run_code(frame::Program& program, CompiledScript& script) { VirtualMachine(program, script).run(); }

}  // namespace vm
