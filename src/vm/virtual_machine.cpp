#include "vm/virtual_machine.hpp"

#include <bit>
#include <cstring>

#include "builtins/builtin_table.hpp"
#include "builtins/handlers.hpp"
#include "builtins/trace.hpp"
#include "frame/program.hpp"
#include "vm/operators.hpp"

namespace vm {
namespace {

constexpr int kStackOverflow = 13;
constexpr int kStackUnderflow = 14;
constexpr int kUndefinedOpcode = 20;
constexpr int kAbortExitCode = 1;

std::int32_t signed_value(std::span<const std::uint8_t> code, std::size_t offset) {
  return static_cast<std::int32_t>(read_value(code, offset));
}

// The two header words in one load (the code is little-endian, as InstructionHeader::read
// reads it).
InstructionHeader read_header(const std::uint8_t* at) {
  std::uint32_t both = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&both, at, kHeaderBytes);
  } else {
    both = static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<std::uint32_t>(at[3]) << 24;
  }
  return {static_cast<std::uint16_t>(both & 0xFFFF), static_cast<std::uint16_t>(both >> 16)};
}

constexpr int kNoRow = -1;
using RowIndex = std::array<std::int8_t, InstructionHeader::kOpcodeBits + 1>;

// The row of kOpcodeTable for every number the header's opcode field can hold (kNoRow for
// those that name no opcode), so that decoding an instruction is one load, not a search.
constexpr RowIndex make_row_index() {
  RowIndex index{};
  index.fill(kNoRow);
  for (std::size_t i = 0; i < kOpcodeTable.size(); ++i)
    index[static_cast<std::uint16_t>(kOpcodeTable[i].opcode)] = static_cast<std::int8_t>(i);
  return index;
}
constexpr RowIndex kRowIndex = make_row_index();
static_assert(kOpcodeTable.size() <= 127, "row numbers fit the index entries");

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
  while (depth_ > 0) free_value(program_, stack_[--depth_]);
}

void VirtualMachine::stack_overflow() { program_.fatal_error(kStackOverflow); }

void VirtualMachine::push(OwnedValue value) {
  if (depth_ == kValueStackDepth) program_.fatal_error(kStackOverflow);
  stack_[depth_++] = value.release();
}

OwnedValue VirtualMachine::pop() {
  if (depth_ == 0) program_.fatal_error(kStackUnderflow);
  return OwnedValue(program_, stack_[--depth_]);
}

std::uint16_t VirtualMachine::target_of(std::size_t offset, const OpcodeInfo& row) const {
  return read_word(script_.code, offset + row.size_bytes - 2);
}

// In line in the dispatch loop of run, its one caller.
[[gnu::always_inline]] inline std::size_t VirtualMachine::exec_op(std::size_t offset, const OpcodeInfo& row) {
  const std::span<const std::uint8_t> code = script_.code;
  const std::size_t operands = offset + kHeaderBytes;
  const std::size_t next = offset + row.size_bytes;
  Cells& cells = script_.cells;

  switch (row.opcode) {
    case Opcode::op_pushint:
      push_unowned(Value::of_integer(signed_value(code, operands)));
      return next;
    case Opcode::op_pushstr: {
      const std::uint32_t literal = read_value(code, operands);
      if (literal >= script_.literals.size()) program_.fatal_error(kUndefinedOpcode);
      push(OwnedValue(program_, make_string(program_, script_.literals[literal].get().text)));
      return next;
    }
    case Opcode::op_pushsvar:
      push_unowned(Value::reference(ValueKind::string_variable, read_word(code, operands)));
      return next;
    case Opcode::op_pushivar:
      push_unowned(Value::reference(ValueKind::integer_variable, read_word(code, operands)));
      return next;
    case Opcode::op_not: {
      OwnedValue operand = pop();
      OwnedValue result = not_operator(cells, operand.get());
      operand.reset();
      push(std::move(result));
      return next;
    }
    case Opcode::op_mul:
      if (integer_operation<Opcode::op_mul>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_add:
      if (integer_operation<Opcode::op_add>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_sub:
      if (integer_operation<Opcode::op_sub>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_div:
      if (integer_operation<Opcode::op_div>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_mod:
      if (integer_operation<Opcode::op_mod>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_or:
      if (integer_operation<Opcode::op_or>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_and:
      if (integer_operation<Opcode::op_and>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_lt:
      if (integer_operation<Opcode::op_lt>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_gt:
      if (integer_operation<Opcode::op_gt>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_le:
      if (integer_operation<Opcode::op_le>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_ge:
      if (integer_operation<Opcode::op_ge>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_eq:
      if (integer_operation<Opcode::op_eq>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_ne:
      if (integer_operation<Opcode::op_ne>(cells, stack_, depth_)) return next;
      return general_binary(row.opcode, next);
    case Opcode::op_assign:
      // An integer variable given an integer: the cell changes and the value is the result.
      if (depth_ >= 2 && stack_[depth_ - 2].kind == ValueKind::integer_variable && is_integer_like(stack_[depth_ - 1])) {
        const std::int32_t value = integer_of(cells, stack_[depth_ - 1]);
        cells.cell_of(stack_[depth_ - 2]).integer = value;
        --depth_;
        stack_[depth_ - 1] = Value::of_integer(value);
        return next;
      }
      return general_binary(row.opcode, next);
    case Opcode::op_cat:
      return general_binary(row.opcode, next);
    case Opcode::op_pop:
      if (depth_ == 0) program_.fatal_error(kStackUnderflow);
      if (stack_[depth_ - 1].kind == ValueKind::string) free_value(program_, stack_[depth_ - 1]);
      --depth_;
      return next;
    case Opcode::op_jump:
      return target_of(offset, row);
    case Opcode::op_jz:
    case Opcode::op_jnz: {
      bool zero = false;
      if (depth_ > 0 && is_integer_like(stack_[depth_ - 1])) {
        zero = integer_of(cells, stack_[depth_ - 1]) == 0;
        --depth_;
      } else {
        zero = int_arg(cells, pop().get()) == 0;
      }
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
      const std::int32_t switched = integer_of(cells, stack_[depth_ - 1]);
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

std::size_t VirtualMachine::general_binary(Opcode opcode, std::size_t next) {
  OwnedValue right = pop();
  OwnedValue left = pop();
  OwnedValue result = binary_operator(script_.cells, opcode, left.get(), right.get());
  right.reset();
  left.reset();
  push(std::move(result));
  return next;
}

void VirtualMachine::run() {
  const std::span<const std::uint8_t> code = script_.code;
  frame::Console& console = program_.console();
  frame::ErrorPosition& position = program_.error_position();
  const std::optional<std::uint64_t>& limit = program_.instruction_limit();
  std::size_t offset = 0;
  std::uint64_t executed = 0;
  for (;;) {
    // Code that runs off its end or names no opcode is not code of this machine.
    if (offset + kHeaderBytes > code.size()) program_.fatal_error(kUndefinedOpcode);
    const auto header = read_header(code.data() + offset);
    position = {static_cast<std::uint16_t>(header.file_index()), header.line};
    const int row_number = kRowIndex[header.opcode()];
    if (row_number == kNoRow) program_.fatal_error(kUndefinedOpcode);
    const OpcodeInfo& row = kOpcodeTable[static_cast<std::size_t>(row_number)];
    if (offset + row.size_bytes > code.size()) program_.fatal_error(kUndefinedOpcode);
    if (row.opcode == Opcode::op_end) return;
    console.abort_poll();
    if (limit && ++executed > *limit) program_.exit_program(kAbortExitCode);
    offset = exec_op(offset, row);
  }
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

  const std::span<const Value> passed(records.data(), count);
  builtins::Call call(program_, cells, number, passed, result);
  builtins::TracedCall traced(program_, cells, number, passed);
  builtins::handler_of(number)(call);
  traced.returned(result.get());
  // The handler may have changed a string argument in place; the records still own the texts.
  arguments[1].reset();
  arguments[0].reset();
  push(std::move(result));
  if (call.heap_minimize_requested()) program_.heap_minimize();
}

void run_code(frame::Program& program, CompiledScript& script) { VirtualMachine(program, script).run(); }

}  // namespace vm
