// The operators and their type rules. Integer-like operands are integers and integer
// variables, string-like ones strings and string variables; a variable reference counts as a
// value of its variable's type wherever an operand is read, and only assignment needs one.
//
//   arithmetic  * + - / mod      both integer-like             integer, wrapping modulo 2^32
//   logical     && ||            both integer-like             0 or 1, both sides evaluated
//   comparison  < > <= >= == !=  both of one class             0 or 1; strings byte-wise, unsigned
//   assignment  =                both of one class, left a variable   the value assigned
//   concatenation ~              any mix (integers as decimal text)   a string of <= 255 bytes
//   not         !                integer-like                  0 or 1
//
// Faults end the run: "Type mismatch", "String too long", "Not left value", "Divide by 0".
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "vm/names.hpp"
#include "vm/opcodes.hpp"
#include "vm/values.hpp"

namespace vm {

constexpr std::size_t kMaxStringBytes = 255;

// Ends the run with "Divide by 0".
[[noreturn]] void divide_by_zero(Cells& cells);
// Ends the run as an opcode that is no operator does.
[[noreturn]] void not_an_operator(Cells& cells);

// The comparisons, and all the opcodes integer_operator takes: those and the arithmetic and
// logical operators.
constexpr bool is_comparison(Opcode opcode) {
  switch (opcode) {
    case Opcode::op_lt:
    case Opcode::op_gt:
    case Opcode::op_le:
    case Opcode::op_ge:
    case Opcode::op_eq:
    case Opcode::op_ne:
      return true;
    default:
      return false;
  }
}
constexpr bool is_integer_operator(Opcode opcode) {
  switch (opcode) {
    case Opcode::op_mul:
    case Opcode::op_add:
    case Opcode::op_sub:
    case Opcode::op_div:
    case Opcode::op_mod:
    case Opcode::op_or:
    case Opcode::op_and:
      return true;
    default:
      return is_comparison(opcode);
  }
}
// The two that end the run ("Divide by 0") on a right operand of 0.
constexpr bool divides(Opcode opcode) { return opcode == Opcode::op_div || opcode == Opcode::op_mod; }

// The arithmetic, logical and comparison operators on two integers, inline for the machine's
// integer path; binary_operator uses the same rules for every integer-like pair.
inline std::int32_t integer_operator(Cells& cells, Opcode opcode, std::int32_t l, std::int32_t r) {
  constexpr std::int32_t kSmallest = std::numeric_limits<std::int32_t>::min();
  // Two's complement wrap: the arithmetic is done on the unsigned forms.
  const auto ul = static_cast<std::uint32_t>(l);
  const auto ur = static_cast<std::uint32_t>(r);
  switch (opcode) {
    case Opcode::op_add:
      return static_cast<std::int32_t>(ul + ur);
    case Opcode::op_sub:
      return static_cast<std::int32_t>(ul - ur);
    case Opcode::op_mul:
      return static_cast<std::int32_t>(ul * ur);
    case Opcode::op_div:
      if (r == 0) divide_by_zero(cells);
      if (l == kSmallest && r == -1) return kSmallest;  // the one quotient that does not fit
      return l / r;
    case Opcode::op_mod:
      if (r == 0) divide_by_zero(cells);
      if (l == kSmallest && r == -1) return 0;
      return l % r;  // truncated quotient: the remainder has the sign of l
    case Opcode::op_or:
      return (l != 0 || r != 0) ? 1 : 0;
    case Opcode::op_and:
      return (l != 0 && r != 0) ? 1 : 0;
    case Opcode::op_lt:
      return l < r ? 1 : 0;
    case Opcode::op_gt:
      return l > r ? 1 : 0;
    case Opcode::op_le:
      return l <= r ? 1 : 0;
    case Opcode::op_ge:
      return l >= r ? 1 : 0;
    case Opcode::op_eq:
      return l == r ? 1 : 0;
    case Opcode::op_ne:
      return l != r ? 1 : 0;
    default:
      not_an_operator(cells);
  }
}

// The result of a two-operand operator (opcode one of the arithmetic, logical, comparison,
// assignment or concatenation opcodes) on left and right. The operands stay the caller's.
OwnedValue binary_operator(Cells& cells, Opcode opcode, const Value& left, const Value& right);

// The result of OP_NOT on operand.
OwnedValue not_operator(Cells& cells, const Value& operand);

}  // namespace vm
