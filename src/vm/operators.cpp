#include "vm/operators.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "frame/program.hpp"

namespace vm {
namespace {

constexpr int kTypeMismatch = 12;
constexpr int kStringTooLong = 17;
constexpr int kNotLeftValue = 18;
constexpr int kDivideByZero = 26;
constexpr int kUndefinedOpcode = 20;

constexpr std::int32_t kSmallest = std::numeric_limits<std::int32_t>::min();

// Two's complement wrap: the arithmetic is done on the unsigned forms.
std::int32_t wrap(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }
std::uint32_t bits_of(std::int32_t v) { return static_cast<std::uint32_t>(v); }

std::int32_t arithmetic(frame::Program& program, Opcode opcode, std::int32_t l, std::int32_t r) {
  switch (opcode) {
    case Opcode::op_add:
      return wrap(bits_of(l) + bits_of(r));
    case Opcode::op_sub:
      return wrap(bits_of(l) - bits_of(r));
    case Opcode::op_mul:
      return wrap(bits_of(l) * bits_of(r));
    case Opcode::op_div:
      if (r == 0) program.fatal_error(kDivideByZero);
      if (l == kSmallest && r == -1) return kSmallest;  // the one quotient that does not fit
      return l / r;
    case Opcode::op_mod:
      if (r == 0) program.fatal_error(kDivideByZero);
      if (l == kSmallest && r == -1) return 0;
      return l % r;  // truncated quotient: the remainder has the sign of l
    case Opcode::op_or:
      return (l != 0 || r != 0) ? 1 : 0;
    case Opcode::op_and:
      return (l != 0 && r != 0) ? 1 : 0;
    default:
      program.fatal_error(kUndefinedOpcode);
  }
}

// Whether the relation of opcode holds for an ordering result (negative, zero or positive).
bool relation_holds(frame::Program& program, Opcode opcode, int order) {
  switch (opcode) {
    case Opcode::op_lt:
      return order < 0;
    case Opcode::op_gt:
      return order > 0;
    case Opcode::op_le:
      return order <= 0;
    case Opcode::op_ge:
      return order >= 0;
    case Opcode::op_eq:
      return order == 0;
    case Opcode::op_ne:
      return order != 0;
    default:
      program.fatal_error(kUndefinedOpcode);
  }
}

OwnedValue concatenate(Cells& cells, const Value& left, const Value& right) {
  frame::Program& program = cells.program();
  auto text_of = [&cells](const Value& v) {
    return is_integer_like(v) ? decimal_text(int_arg(cells, v)) : std::string(string_arg(cells, v));
  };
  const std::string l = text_of(left);
  const std::string r = text_of(right);
  if (l.size() + r.size() > kMaxStringBytes) program.fatal_error(kStringTooLong);
  return OwnedValue(program, make_string(program, l + r));
}

OwnedValue assign(Cells& cells, const Value& left, const Value& right) {
  frame::Program& program = cells.program();
  if (left.kind == ValueKind::integer || left.kind == ValueKind::string) program.fatal_error(kNotLeftValue);
  if (left.kind == ValueKind::integer_variable) {
    const std::int32_t value = int_arg(cells, right);
    cells.cell_of(left).integer = value;
    return OwnedValue(program, Value::of_integer(value));
  }
  cells.assign_string(cells.cell_of(left), string_arg(cells, right));
  return OwnedValue(program, make_string(program, string_arg(cells, left)));
}

}  // namespace

OwnedValue binary_operator(Cells& cells, Opcode opcode, const Value& left, const Value& right) {
  frame::Program& program = cells.program();
  if (opcode == Opcode::op_cat) return concatenate(cells, left, right);

  const bool integers = is_integer_like(left) && is_integer_like(right);
  const bool strings = is_string_like(left) && is_string_like(right);
  switch (opcode) {
    case Opcode::op_mul:
    case Opcode::op_add:
    case Opcode::op_sub:
    case Opcode::op_div:
    case Opcode::op_mod:
    case Opcode::op_or:
    case Opcode::op_and:
      if (!integers) program.fatal_error(kTypeMismatch);
      return OwnedValue(program,
                        Value::of_integer(arithmetic(program, opcode, int_arg(cells, left), int_arg(cells, right))));
    case Opcode::op_assign:
      if (!integers && !strings) program.fatal_error(kTypeMismatch);
      return assign(cells, left, right);
    default: {
      if (!integers && !strings) program.fatal_error(kTypeMismatch);
      int order = 0;
      if (integers) {
        const std::int32_t l = int_arg(cells, left);
        const std::int32_t r = int_arg(cells, right);
        order = l < r ? -1 : l > r ? 1 : 0;
      } else {
        order = std::strcmp(string_arg(cells, left), string_arg(cells, right));  // bytes as unsigned
      }
      return OwnedValue(program, Value::of_integer(relation_holds(program, opcode, order) ? 1 : 0));
    }
  }
}

OwnedValue not_operator(Cells& cells, const Value& operand) {
  if (!is_integer_like(operand)) cells.program().fatal_error(kTypeMismatch);
  return OwnedValue(cells.program(), Value::of_integer(int_arg(cells, operand) == 0 ? 1 : 0));
}

}  // namespace vm
