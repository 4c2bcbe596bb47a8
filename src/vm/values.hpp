// The value record that the code generator, the machine, the operators and every built-in
// pass around: a 16-bit kind and a payload that is an integer, an owned string or a variable
// number, by kind. The kind numbers are shared with the syntax-tree node kinds and the
// opcodes, and must keep these values.
//
// Ownership: a record of kind string owns its text, a heap block of the program; releasing the
// record (free_value) releases the text. A copy of a record is shallow and moves the
// ownership: the source must not be released afterwards. Variable references own nothing.
//
// The accessors read a value as a built-in or an operator needs it; a variable reference
// counts as a value of its variable's type. A wrong kind ends the run with "Type mismatch".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace frame {
class Runtime;
}

namespace vm {

class Cells;

enum class ValueKind : std::uint16_t {
  integer = 259,
  string = 260,
  string_variable = 261,
  integer_variable = 262,
};

struct Value {
  ValueKind kind = ValueKind::integer;
  union {
    std::int32_t integer = 0;  // kind integer
    char* text;                // kind string: zero-terminated, owned by the record
    std::uint16_t variable;    // kinds string_variable and integer_variable: the number
  };

  static Value of_integer(std::int32_t value) {
    Value v;
    v.integer = value;
    return v;
  }
  // Takes the ownership of text, a heap block of the program.
  static Value of_text(char* owned_text) {
    Value v;
    v.kind = ValueKind::string;
    v.text = owned_text;
    return v;
  }
  static Value reference(ValueKind variable_kind, std::uint16_t number) {
    Value v;
    v.kind = variable_kind;
    v.variable = number;
    return v;
  }
};

constexpr bool is_integer_like(const Value& v) {
  return v.kind == ValueKind::integer || v.kind == ValueKind::integer_variable;
}
constexpr bool is_string_like(const Value& v) {
  return v.kind == ValueKind::string || v.kind == ValueKind::string_variable;
}

// A string value holding a new heap copy of text ("Can't allocate memory" when there is none).
Value make_string(frame::Runtime& runtime, std::string_view text);
// Releases the text of a string record and leaves the record an integer 0.
void free_value(frame::Runtime& runtime, Value& value);

// A record and the obligation to release it, for values popped off the stack and results
// under construction: whatever ends the run on the way cannot leak them.
class OwnedValue {
 public:
  OwnedValue(frame::Runtime& runtime, Value value) : runtime_(&runtime), value_(value) {}
  OwnedValue(OwnedValue&& other) noexcept : runtime_(other.runtime_), value_(other.release()) {}
  OwnedValue& operator=(OwnedValue&& other) noexcept {
    if (this != &other) {
      reset();
      runtime_ = other.runtime_;
      value_ = other.release();
    }
    return *this;
  }
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;
  ~OwnedValue() { reset(); }

  Value& get() { return value_; }
  const Value& get() const { return value_; }
  // Hands the record over; this object holds an integer 0 afterwards.
  Value release() { return std::exchange(value_, Value{}); }
  // Releases the record held and takes the ownership of value.
  void reset(Value value = {});

 private:
  frame::Runtime* runtime_;
  Value value_;
};

// Kinds integer and integer_variable; anything else is "Type mismatch".
std::int32_t int_arg(Cells& cells, const Value& value);
// int_arg saturated to 16 bits.
std::int16_t short_arg(Cells& cells, const Value& value);
// Kinds string and string_variable. The string itself, not a copy: a caller that shortens it
// in place changes the variable.
char* string_arg(Cells& cells, const Value& value);

// The decimal text of value, a minus sign for negative values and no leading zeros.
std::string decimal_text(std::int32_t value);

}  // namespace vm
