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

#include "vm/names.hpp"
#include "vm/opcodes.hpp"
#include "vm/values.hpp"

namespace vm {

constexpr std::size_t kMaxStringBytes = 255;

// The result of a two-operand operator (opcode one of the arithmetic, logical, comparison,
// assignment or concatenation opcodes) on left and right. The operands stay the caller's.
OwnedValue binary_operator(Cells& cells, Opcode opcode, const Value& left, const Value& right);

// The result of OP_NOT on operand.
OwnedValue not_operator(Cells& cells, const Value& operand);

}  // namespace vm
