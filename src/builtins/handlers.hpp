// The handlers of the built-in functions, in the convention by which the machine calls them
// (vm/builtin_calls.hpp): the arguments in source order, a variable argument as a reference,
// the result the integer 0 and .error 0 before the handler runs.
//
// A handler reads its arguments through int_arg, short_arg and string_arg (a wrong kind ends
// the run with "Type mismatch"), sets its result, and reports a failure of the outside world
// with fail_arg (status 2: arguments it cannot use) or fail_op (status 1: the operation
// failed). A failure makes the result -1, or the empty string once the handler has made the
// result a string; the script goes on and tests the result or .error.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "builtins/builtin_table.hpp"
#include "vm/builtin_calls.hpp"
#include "vm/names.hpp"
#include "vm/values.hpp"

namespace frame {
class Runtime;
}

namespace builtins {

using vm::kStatusBadArgument;
using vm::kStatusOk;
using vm::kStatusOperationFailed;

class Library;

// One call of a built-in: its arguments and its result under construction, and the run's
// built-ins with what they keep between calls.
class Call {
 public:
  Call(frame::Runtime& runtime, Library& library, vm::Cells& cells, std::span<const vm::Value> arguments,
       vm::OwnedValue& result)
      : runtime_(runtime), library_(library), cells_(cells), arguments_(arguments), result_(result) {}

  frame::Runtime& runtime() { return runtime_; }
  Library& library() { return library_; }
  vm::Cells& cells() { return cells_; }
  const vm::Value& argument(std::size_t index) const { return arguments_[index]; }

  const vm::Value& result() const { return result_.get(); }
  void set_result(std::int32_t value) { result_.reset(vm::Value::of_integer(value)); }
  // The result becomes a new string holding a copy of text.
  void set_result(std::string_view text);

 private:
  frame::Runtime& runtime_;
  Library& library_;
  vm::Cells& cells_;
  std::span<const vm::Value> arguments_;
  vm::OwnedValue& result_;
};

// The argument accessors: the index counts from 0 in source order.
std::int32_t int_arg(Call& call, std::size_t index);
std::int16_t short_arg(Call& call, std::size_t index);
char* string_arg(Call& call, std::size_t index);

// .error := status; a status other than 0 makes the result -1 (integer) or "" (string).
void set_status(Call& call, int status);
inline void fail_op(Call& call) { set_status(call, kStatusOperationFailed); }
inline void fail_arg(Call& call) { set_status(call, kStatusBadArgument); }

using Handler = void (*)(Call& call);

// The handler of built-in number (0 .. kBuiltinCount - 1).
Handler handler_of(int number);

// The console and string group.
void handle_sensekey(Call& call);
void handle_getkey(Call& call);
void handle_clrkey(Call& call);
void handle_wait(Call& call);
void handle_cls(Call& call);
void handle_locate(Call& call);
void handle_print(Call& call);
void handle_clrline(Call& call);
void handle_decstr(Call& call);
void handle_hexstr(Call& call);
void handle_exit(Call& call);
void handle_strcut(Call& call);

}  // namespace builtins
