#include "vm/names.hpp"

#include <algorithm>

#include "frame/program.hpp"
#include "vm/system_variables.hpp"

namespace vm {

using frame::ErrorCode;

std::uint16_t NameTables::intern_name(std::string_view name, NameUse use) {
  const bool is_label = use == NameUse::label_definition || use == NameUse::label_jump;
  Table& table = use == NameUse::string_variable ? strings_ : use == NameUse::integer_variable ? integers_ : labels_;
  if (name.size() > kMaxNameBytes) program_.fatal_error(is_label ? ErrorCode::label_too_long : ErrorCode::variable_name_too_long);

  const auto found = table.numbers.find(name);
  if (found != table.numbers.end()) {
    const std::uint16_t slot = found->second;
    if (use == NameUse::label_definition && ++table.definitions[slot] >= 2) program_.fatal_error(ErrorCode::label_already_defined);
    return slot;
  }
  if (table.names.size() >= kMaxNamesPerTable) program_.fatal_error(ErrorCode::name_table_full);
  const auto number = static_cast<std::uint16_t>(table.names.size());
  table.names.emplace_back(name);
  table.definitions.push_back(use == NameUse::label_definition ? 1 : 0);
  table.numbers.emplace(table.names.back(), number);
  return number;
}

ValueKind resolve_sysvar(frame::Program& program, std::string_view name) {
  const auto row = find_system_variable(name);
  if (!row) program.fatal_error(ErrorCode::undefined_system_variable);
  return kSystemVariables[*row].kind == SystemVariableKind::integer ? ValueKind::integer_variable
                                                                    : ValueKind::string_variable;
}

Cells::Cells(frame::Program& program, std::size_t integer_count, std::size_t string_count)
    : program_(&program), integers_(std::max<std::size_t>(integer_count, 1)) {
  strings_.reserve(string_count);
  for (std::size_t i = 0; i < string_count; ++i) strings_.push_back(make_string(program, ""));
}

Cells::Cells(Cells&& other) noexcept
    : program_(other.program_), integers_(std::move(other.integers_)), strings_(std::move(other.strings_)) {
  other.strings_.clear();
}

Cells::~Cells() {
  for (Value& cell : strings_) free_value(*program_, cell);
}

void Cells::undefined_variable() { program_->fatal_error(ErrorCode::undefined_label); }

void Cells::assign_string(Value& cell, std::string_view text) {
  Value copy = make_string(*program_, text);
  free_value(*program_, cell);
  cell = copy;
}

Cells build_cells(frame::Program& program, NameTables&& tables) {
  NameTables released = std::move(tables);
  return Cells(program, released.integer_count(), released.string_count());
}

}  // namespace vm
