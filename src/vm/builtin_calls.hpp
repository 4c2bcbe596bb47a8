// The calling convention of the built-ins, as the machine's OP_CALL keeps it.
//
// OP_CALL takes exactly the built-in table's argument count off the value stack and hands the
// records, in source order, to the built-ins of the run; a variable written as an argument
// arrives as a reference, so a built-in can read and change the variable itself. Before the
// call the result is the integer 0 and the status (.error, integer variable 0) is kStatusOk;
// afterwards the machine pushes the result, and the script goes on and tests it or .error.
//
// The machine knows the built-ins only through this interface: the built-ins (builtins/) are
// above it, and whoever runs the machine gives it theirs.
#pragma once

#include <cstdint>
#include <span>

#include "vm/names.hpp"
#include "vm/values.hpp"

namespace vm {

// The statuses a built-in leaves in .error.
constexpr int kStatusOk = 0;
constexpr int kStatusOperationFailed = 1;  // the operation failed
constexpr int kStatusBadArgument = 2;      // arguments it cannot use

class BuiltinCalls {
 public:
  virtual ~BuiltinCalls() = default;
  // Runs built-in number (below the table's count) on arguments, and leaves its result in
  // result and its status in cells.status().
  virtual void call(std::uint16_t number, Cells& cells, std::span<const Value> arguments,
                    OwnedValue& result) = 0;
};

}  // namespace vm
