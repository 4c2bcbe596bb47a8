#include "vm/values.hpp"

#include <limits>

#include "frame/runtime.hpp"
#include "vm/names.hpp"

namespace vm {

using frame::ErrorCode;

Value make_string(frame::Runtime& runtime, std::string_view text) {
  return Value::of_text(runtime.heap_strdup(text));
}

void free_value(frame::Runtime& runtime, Value& value) {
  if (value.kind == ValueKind::string) runtime.heap_free(value.text);
  value = Value{};
}

void OwnedValue::reset(Value value) {
  free_value(*runtime_, value_);
  value_ = value;
}

std::int32_t int_arg(Cells& cells, const Value& value) {
  switch (value.kind) {
    case ValueKind::integer:
      return value.integer;
    case ValueKind::integer_variable:
      return cells.cell_of(value).integer;
    default:
      cells.runtime().fatal_error(ErrorCode::type_mismatch);
  }
}

std::int16_t short_arg(Cells& cells, const Value& value) {
  const std::int32_t v = int_arg(cells, value);
  if (v > std::numeric_limits<std::int16_t>::max()) return std::numeric_limits<std::int16_t>::max();
  if (v < std::numeric_limits<std::int16_t>::min()) return std::numeric_limits<std::int16_t>::min();
  return static_cast<std::int16_t>(v);
}

char* string_arg(Cells& cells, const Value& value) {
  switch (value.kind) {
    case ValueKind::string:
      return value.text;
    case ValueKind::string_variable:
      return cells.cell_of(value).text;
    default:
      cells.runtime().fatal_error(ErrorCode::type_mismatch);
  }
}

std::string decimal_text(std::int32_t value) { return std::to_string(value); }

}  // namespace vm
