// Name numbering and its limits, system variable lookup, cells and the value accessors.
#include "vm/names.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "vm/script_fixture.hpp"
#include "vm/system_variables.hpp"
#include "vm/values.hpp"

namespace vm_test {
namespace {

using vm::NameTables;
using vm::NameUse;
using vm::Value;
using vm::ValueKind;

// The error line of a fault raised by fn at line 1 of the main script.
// A run ends once: each fault needs a run of its own.
template <typename Fn>
std::string fault_of(ScriptRun& run, Fn&& fn) {
  run.runtime().set_error_position({0, 1});
  const int status = test_support::ending_status(fn);
  EXPECT_EQ(status, 1);
  const std::string console = run.machine().take_console();
  return console.substr(0, console.find("i\xbd\xb8\xd8\xcc\xdf\xc4 "));
}

TEST(Names, NumbersAreGivenInOrderPerTable) {
  ScriptRun run;
  NameTables names(run.runtime());
  EXPECT_EQ(names.intern_name(".error", NameUse::integer_variable), 0);
  EXPECT_EQ(names.intern_name("a", NameUse::integer_variable), 1);
  EXPECT_EQ(names.intern_name("a", NameUse::string_variable), 0);  // another variable
  EXPECT_EQ(names.intern_name("b", NameUse::integer_variable), 2);
  EXPECT_EQ(names.intern_name("a", NameUse::integer_variable), 1);
  EXPECT_EQ(names.intern_name("A", NameUse::integer_variable), 3);  // case-sensitive
  // A label first met in a goto is not yet defined: its definition is the first.
  EXPECT_EQ(names.intern_name("later", NameUse::label_jump), 0);
  EXPECT_EQ(names.intern_name("later", NameUse::label_definition), 0);
  EXPECT_EQ(names.intern_name("later", NameUse::label_jump), 0);
  EXPECT_EQ(names.integer_count(), 4u);
  EXPECT_EQ(names.string_count(), 1u);
  EXPECT_EQ(names.label_count(), 1u);
}

TEST(Names, LengthLimitIs31Bytes) {
  ScriptRun run;
  NameTables names(run.runtime());
  EXPECT_EQ(names.intern_name(std::string(31, 'v'), NameUse::string_variable), 0);
  EXPECT_EQ(names.intern_name(std::string(31, 'l'), NameUse::label_definition), 0);
  EXPECT_EQ(fault_of(run, [&] { names.intern_name(std::string(32, 'v'), NameUse::integer_variable); }),
            error_line(1, "Variable name too long"));
  ScriptRun label_run;
  NameTables labels(label_run.runtime());
  EXPECT_EQ(fault_of(label_run, [&] { labels.intern_name(std::string(32, 'l'), NameUse::label_jump); }),
            error_line(1, "Label too long"));
}

TEST(Names, EachTableHolds256Names) {
  ScriptRun run;
  NameTables names(run.runtime());
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(names.intern_name("n" + std::to_string(i), NameUse::integer_variable), i);
  EXPECT_EQ(names.intern_name("n255", NameUse::integer_variable), 255);  // known names still resolve
  EXPECT_EQ(names.intern_name("n0", NameUse::string_variable), 0);       // the other tables have room
  EXPECT_EQ(fault_of(run, [&] { names.intern_name("n256", NameUse::integer_variable); }),
            error_line(1, "Name table full"));
}

TEST(SystemVariables, LookupByPrefixInTableOrder) {
  struct Row {
    const char* name;
    int row;  // -1: none
  };
  const Row rows[] = {{"title", 0},
                      {"jfep", 12},
                      {"jfepinc", 11},
                      {"error", 14},
                      {"\x7f"
                       "curlin",
                       15},
                      {"title=1", 0},
                      {"title2", -1},
                      {"titles", -1},
                      {"title.x", -1},
                      {"title_", -1},
                      {"Title", -1},
                      {"", -1}};
  for (const Row& row : rows) {
    const auto found = vm::find_system_variable(row.name);
    EXPECT_EQ(found ? static_cast<int>(*found) : -1, row.row) << row.name;
  }
  ScriptRun run;
  EXPECT_EQ(vm::resolve_sysvar(run.runtime(), "torva"), ValueKind::integer_variable);
  EXPECT_EQ(vm::resolve_sysvar(run.runtime(),
                               "\x7f"
                               "date"),
            ValueKind::string_variable);
  EXPECT_EQ(fault_of(run, [&] { vm::resolve_sysvar(run.runtime(), "Title"); }),
            error_line(1, "Undefined system variable"));
}

TEST(Cells, StartValuesAndBounds) {
  ScriptRun run;
  vm::Cells cells(run.runtime(), 2, 1);
  EXPECT_EQ(cells.cell_of(Value::reference(ValueKind::integer_variable, 1)).integer, 0);
  EXPECT_STREQ(cells.cell_of(Value::reference(ValueKind::string_variable, 0)).text, "");
  EXPECT_EQ(fault_of(run, [&] { cells.cell_of(Value::reference(ValueKind::string_variable, 1)); }),
            error_line(1, "Undefined label"));
  // The status cell exists even when no integer variable was named.
  vm::Cells no_integers(run.runtime(), 0, 0);
  no_integers.status() = 2;
  EXPECT_EQ(no_integers.integer_count(), 1u);
}

TEST(Cells, StringCellKeepsItsValueWhenGivenItsOwnString) {
  ScriptRun run;
  vm::Cells cells(run.runtime(), 0, 1);
  Value& cell = cells.cell_of(Value::reference(ValueKind::string_variable, 0));
  cells.assign_string(cell, "kept");
  cells.assign_string(cell, cell.text);
  EXPECT_STREQ(cell.text, "kept");
}

TEST(Accessors, ReadValuesAndVariablesAndRefuseTheOtherKind) {
  ScriptRun run;
  vm::Cells cells(run.runtime(), 1, 1);
  cells.status() = 70000;
  cells.assign_string(cells.cell_of(Value::reference(ValueKind::string_variable, 0)), "var");
  EXPECT_EQ(vm::int_arg(cells, Value::of_integer(-4)), -4);
  EXPECT_EQ(vm::int_arg(cells, Value::reference(ValueKind::integer_variable, 0)), 70000);
  EXPECT_EQ(vm::short_arg(cells, Value::reference(ValueKind::integer_variable, 0)), 32767);
  vm::OwnedValue text(run.runtime(), vm::make_string(run.runtime(), "lit"));
  EXPECT_STREQ(vm::string_arg(cells, text.get()), "lit");
  EXPECT_STREQ(vm::string_arg(cells, Value::reference(ValueKind::string_variable, 0)), "var");

  EXPECT_EQ(fault_of(run, [&] { vm::int_arg(cells, text.get()); }), error_line(1, "Type mismatch"));
}

TEST(Accessors, StringArgRefusesAnIntegerVariable) {
  ScriptRun run;
  vm::Cells cells(run.runtime(), 1, 0);
  EXPECT_EQ(fault_of(run, [&] { vm::string_arg(cells, Value::reference(ValueKind::integer_variable, 0)); }),
            error_line(1, "Type mismatch"));
}

TEST(Accessors, ShortArgSaturates) {
  ScriptRun run;
  vm::Cells cells(run.runtime(), 0, 0);
  const std::pair<std::int32_t, std::int16_t> rows[] = {{32767, 32767},
                                                        {32768, 32767},
                                                        {-32768, -32768},
                                                        {-32769, -32768},
                                                        {std::numeric_limits<std::int32_t>::max(), 32767},
                                                        {std::numeric_limits<std::int32_t>::min(), -32768},
                                                        {-5, -5}};
  for (const auto& [in, out] : rows) EXPECT_EQ(vm::short_arg(cells, Value::of_integer(in)), out) << in;
}

}  // namespace
}  // namespace vm_test
