// Names and variable cells.
//
// At compile time the code generator numbers every name it meets in one of three tables:
// integer variables, string variables and labels. A name's number is its slot, given 0, 1, 2 ...
// in the order of first meeting, and never changes. Integer and string variables are numbered
// independently; system variables are stored under their name with the leading dot.
//
// After code generation build_cells turns the two variable tables into the cell tables that
// the machine uses for the rest of the run; from then on no name exists any more.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vm/values.hpp"

namespace frame {
class Runtime;
}

namespace vm {

constexpr std::size_t kMaxNamesPerTable = 256;
constexpr std::size_t kMaxNameBytes = 31;

// What a name is met as; the numbers are the node kinds that carry names.
enum class NameUse : std::uint16_t {
  string_variable = 261,
  integer_variable = 262,
  label_definition = 272,
  label_jump = 279,  // the label of a goto
};

class NameTables {
 public:
  explicit NameTables(frame::Runtime& runtime) : runtime_(runtime) {}

  // The number of name in the table of its use. Ends the run with "Variable name too long"
  // or "Label too long" (over 31 bytes), "Label already defined" (a second definition) or
  // "Name table full" (a 257th name of the table).
  std::uint16_t intern_name(std::string_view name, NameUse use);

  std::size_t integer_count() const { return integers_.names.size(); }
  std::size_t string_count() const { return strings_.names.size(); }
  std::size_t label_count() const { return labels_.names.size(); }

 private:
  // Looks names up by view, without making a string of each.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  struct Table {
    std::vector<std::string> names;         // by number
    std::vector<std::uint8_t> definitions;  // labels only: how often the name was defined
    std::unordered_map<std::string, std::uint16_t, NameHash, std::equal_to<>> numbers;  // the same names
  };

  frame::Runtime& runtime_;
  Table integers_;
  Table strings_;
  Table labels_;
};

// The kind of the system variable name (without its dot): string_variable or
// integer_variable. A name of no row ends the run with "Undefined system variable".
ValueKind resolve_sysvar(frame::Runtime& runtime, std::string_view name);

// The variable cells of a run: one value record per variable number, integer cells of kind
// integer (starting at 0) and string cells of kind string (each starting with its own empty
// string). Integer cell 0 always exists: every built-in call writes its status there, and the
// prologue makes it .error by naming .error before any other integer variable.
class Cells {
 public:
  Cells(frame::Runtime& runtime, std::size_t integer_count, std::size_t string_count);
  Cells(Cells&& other) noexcept;
  Cells& operator=(Cells&&) = delete;
  Cells(const Cells&) = delete;
  Cells& operator=(const Cells&) = delete;
  ~Cells();

  // The cell that a reference of kind integer_variable or string_variable designates. A number
  // beyond its table ends the run with "Undefined label".
  Value& cell_of(const Value& reference) {
    std::vector<Value>& table = reference.kind == ValueKind::integer_variable ? integers_ : strings_;
    if (reference.variable >= table.size()) undefined_variable();
    return table[reference.variable];
  }
  // The cells by number, for a caller that has made sure the number is in its table.
  Value& integer_at(std::uint16_t number) { return integers_[number]; }
  Value& string_at(std::uint16_t number) { return strings_[number]; }
  // Integer cell 0, where every built-in call leaves its status.
  std::int32_t& status() { return integers_[0].integer; }
  // A new copy of text becomes the string cell's value; the old string is released after the
  // copy is made, so text may be the cell's own string.
  void assign_string(Value& cell, std::string_view text);

  std::size_t integer_count() const { return integers_.size(); }
  std::size_t string_count() const { return strings_.size(); }
  frame::Runtime& runtime() { return *runtime_; }

 private:
  [[noreturn]] void undefined_variable();

  frame::Runtime* runtime_;
  std::vector<Value> integers_;
  std::vector<Value> strings_;
};

// Creates the cells for the variables that tables numbered, and releases the tables.
Cells build_cells(frame::Runtime& runtime, NameTables&& tables);

}  // namespace vm
