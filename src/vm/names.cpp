#include "vm/names.hpp"

#include <algorithm>

#include "frame/runtime.hpp"
#include "vm/system_variables.hpp"

namespace vm {

using frame::ErrorCode;

std::uint16_t NameTables::intern_name(std::string_view name, NameUse use) {
  const bool is_label = use == NameUse::label_definition || use == NameUse::label_jump;
  Table& table = use == NameUse::string_variable    ? strings_
                 : use == NameUse::integer_variable ? integers_
                                                    : labels_;
  if (name.size() > kMaxNameBytes)
    runtime_.fatal_error(is_label ? ErrorCode::label_too_long : ErrorCode::variable_name_too_long);

  const auto found = table.numbers.find(name);
  if (found != table.numbers.end()) {
    const std::uint16_t slot = found->second;
    if (use == NameUse::label_definition && ++table.definitions[slot] >= 2)
      runtime_.fatal_error(ErrorCode::label_already_defined);
    return slot;
  }
  if (table.names.size() >= kMaxNamesPerTable) runtime_.fatal_error(ErrorCode::name_table_full);
  const auto number = static_cast<std::uint16_t>(table.names.size());
  table.names.emplace_back(name);
  table.definitions.push_back(use == NameUse::label_definition ? 1 : 0);
  table.numbers.emplace(table.names.back(), number);
  return number;
}

ValueKind resolve_sysvar(frame::Runtime& runtime, std::string_view name) {
  const auto row = find_system_variable(name);
  if (!row) runtime.fatal_error(ErrorCode::undefined_system_variable);
  return kSystemVariables[*row].kind == SystemVariableKind::integer ? ValueKind::integer_variable
                                                                    : ValueKind::string_variable;
}

Cells::Cells(frame::Runtime& runtime, std::size_t integer_count, std::size_t string_count)
    : runtime_(&runtime), integers_(std::max<std::size_t>(integer_count, 1)) {
  strings_.reserve(string_count);
  for (std::size_t i = 0; i < string_count; ++i) strings_.push_back(make_string(runtime, ""));
}

Cells::Cells(Cells&& other) noexcept
    : runtime_(other.runtime_), integers_(std::move(other.integers_)), strings_(std::move(other.strings_)) {
  other.strings_.clear();
}

Cells::~Cells() {
  for (Value& cell : strings_) free_value(*runtime_, cell);
}

void Cells::undefined_variable() { runtime_->fatal_error(ErrorCode::undefined_label); }

void Cells::assign_string(Value& cell, std::string_view text) {
  Value copy = make_string(*runtime_, text);
  free_value(*runtime_, cell);
  cell = copy;
}

Cells build_cells(frame::Runtime& runtime, NameTables&& tables) {
  NameTables released = std::move(tables);
  return Cells(runtime, released.integer_count(), released.string_count());
}

}  // namespace vm
