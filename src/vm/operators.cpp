#include "vm/operators.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "frame/runtime.hpp"

namespace vm {

using frame::ErrorCode;

namespace {

OwnedValue concatenate(Cells& cells, const Value& left, const Value& right) {
  frame::Runtime& runtime = cells.runtime();
  auto text_of = [&cells](const Value& v) {
    return is_integer_like(v) ? decimal_text(int_arg(cells, v)) : std::string(string_arg(cells, v));
  };
  const std::string l = text_of(left);
  const std::string r = text_of(right);
  if (l.size() + r.size() > kMaxStringBytes) runtime.fatal_error(ErrorCode::string_too_long);
  return OwnedValue(runtime, make_string(runtime, l + r));
}

OwnedValue assign(Cells& cells, const Value& left, const Value& right) {
  frame::Runtime& runtime = cells.runtime();
  if (left.kind == ValueKind::integer || left.kind == ValueKind::string)
    runtime.fatal_error(ErrorCode::not_left_value);
  if (left.kind == ValueKind::integer_variable) {
    const std::int32_t value = int_arg(cells, right);
    cells.cell_of(left).integer = value;
    return OwnedValue(runtime, Value::of_integer(value));
  }
  cells.assign_string(cells.cell_of(left), string_arg(cells, right));
  return OwnedValue(runtime, make_string(runtime, string_arg(cells, left)));
}

}  // namespace

void divide_by_zero(Cells& cells) { cells.runtime().fatal_error(ErrorCode::divide_by_zero); }

void not_an_operator(Cells& cells) { cells.runtime().fatal_error(ErrorCode::undefined_opcode); }

OwnedValue binary_operator(Cells& cells, Opcode opcode, const Value& left, const Value& right) {
  frame::Runtime& runtime = cells.runtime();
  if (opcode == Opcode::op_cat) return concatenate(cells, left, right);

  const bool integers = is_integer_like(left) && is_integer_like(right);
  const bool strings = is_string_like(left) && is_string_like(right);
  if (opcode == Opcode::op_assign) {
    if (!integers && !strings) runtime.fatal_error(ErrorCode::type_mismatch);
    return assign(cells, left, right);
  }
  if (!is_integer_operator(opcode)) runtime.fatal_error(ErrorCode::undefined_opcode);
  if (integers)
    return OwnedValue(runtime, Value::of_integer(integer_operator(cells, opcode, int_arg(cells, left),
                                                                  int_arg(cells, right))));
  // Of the rest, only the comparisons take strings. Bytes compare as unsigned; the relation is
  // then one of the order against 0.
  if (!strings || !is_comparison(opcode)) runtime.fatal_error(ErrorCode::type_mismatch);
  const int order = std::strcmp(string_arg(cells, left), string_arg(cells, right));
  return OwnedValue(runtime, Value::of_integer(integer_operator(cells, opcode, order, 0)));
}

OwnedValue not_operator(Cells& cells, const Value& operand) {
  if (!is_integer_like(operand)) cells.runtime().fatal_error(ErrorCode::type_mismatch);
  return OwnedValue(cells.runtime(), Value::of_integer(int_arg(cells, operand) == 0 ? 1 : 0));
}

}  // namespace vm
