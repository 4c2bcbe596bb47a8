// Every operator, its type rule and its faults, compiled and run: a value is shown by print.
#include "vm/operators.hpp"

#include <gtest/gtest.h>

#include "vm/script_fixture.hpp"

namespace vm_test {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

struct Row {
  const char* name;
  Node* (*build)(ScriptRun&);
  const char* expected;  // what print shows, or the fault message
};

// A string whose kind shows in the result: (e ~ "") == e holds only for a string e.
Node* is_string(ScriptRun& r, Node* (*e)(ScriptRun&)) {
  return r.op(node::kEqual, r.op(node::kConcat, e(r), r.str("")), e(r));
}

TEST(Operators, Results) {
  const Row rows[] = {
      {"add wraps", [](ScriptRun& r) { return r.op(node::kPlus, r.integer(kMax), r.integer(1)); },
       "-2147483648"},
      {"sub wraps", [](ScriptRun& r) { return r.op(node::kMinus, r.integer(kMin), r.integer(1)); },
       "2147483647"},
      {"mul wraps", [](ScriptRun& r) { return r.op(node::kTimes, r.integer(65536), r.integer(65536)); }, "0"},
      {"unary minus", [](ScriptRun& r) { return r.op(node::kTimes, r.negate(r.integer(3)), r.integer(4)); },
       "-12"},
      {"7 / -2", [](ScriptRun& r) { return r.op(node::kDivide, r.integer(7), r.integer(-2)); }, "-3"},
      {"-7 / 2", [](ScriptRun& r) { return r.op(node::kDivide, r.integer(-7), r.integer(2)); }, "-3"},
      {"min / -1", [](ScriptRun& r) { return r.op(node::kDivide, r.integer(kMin), r.integer(-1)); },
       "-2147483648"},
      {"7 mod -2", [](ScriptRun& r) { return r.op(node::kMod, r.integer(7), r.integer(-2)); }, "1"},
      {"-7 mod 2", [](ScriptRun& r) { return r.op(node::kMod, r.integer(-7), r.integer(2)); }, "-1"},
      {"min mod -1", [](ScriptRun& r) { return r.op(node::kMod, r.integer(kMin), r.integer(-1)); }, "0"},
      {"or", [](ScriptRun& r) { return r.op(node::kOr, r.integer(0), r.integer(-9)); }, "1"},
      {"or of zeros", [](ScriptRun& r) { return r.op(node::kOr, r.integer(0), r.integer(0)); }, "0"},
      {"and", [](ScriptRun& r) { return r.op(node::kAnd, r.integer(2), r.integer(3)); }, "1"},
      {"and with zero", [](ScriptRun& r) { return r.op(node::kAnd, r.integer(2), r.integer(0)); }, "0"},
      {"not 0", [](ScriptRun& r) { return r.logical_not(r.integer(0)); }, "1"},
      {"not 7", [](ScriptRun& r) { return r.logical_not(r.integer(7)); }, "0"},
      {"signed less", [](ScriptRun& r) { return r.op(node::kLess, r.integer(-1), r.integer(0)); }, "1"},
      {"greater", [](ScriptRun& r) { return r.op(node::kGreater, r.integer(-1), r.integer(0)); }, "0"},
      {"less or equal", [](ScriptRun& r) { return r.op(node::kLessEqual, r.integer(4), r.integer(4)); }, "1"},
      {"greater or equal", [](ScriptRun& r) { return r.op(node::kGreaterEqual, r.integer(3), r.integer(4)); },
       "0"},
      {"not equal", [](ScriptRun& r) { return r.op(node::kNotEqual, r.integer(3), r.integer(4)); }, "1"},
      {"\"ab\" < \"b\"", [](ScriptRun& r) { return r.op(node::kLess, r.str("ab"), r.str("b")); }, "1"},
      {"\"b\" < \"ab\"", [](ScriptRun& r) { return r.op(node::kLess, r.str("b"), r.str("ab")); }, "0"},
      {"\"a\" == \"a\"", [](ScriptRun& r) { return r.op(node::kEqual, r.str("a"), r.str("a")); }, "1"},
      {"prefix is less", [](ScriptRun& r) { return r.op(node::kLessEqual, r.str("a"), r.str("ab")); }, "1"},
      {"lead byte above ASCII",
       [](ScriptRun& r) { return r.op(node::kGreater, r.str("\x81\x40"), r.str("\x7f\x7f\x7f")); }, "1"},
      {"string not equal", [](ScriptRun& r) { return r.op(node::kNotEqual, r.str("a"), r.str("a")); }, "0"},
      {"string greater or equal",
       [](ScriptRun& r) { return r.op(node::kGreaterEqual, r.str("b"), r.str("a")); }, "1"},
      {"1 ~ 2", [](ScriptRun& r) { return r.op(node::kConcat, r.integer(1), r.integer(2)); }, "12"},
      {"1 ~ 2 is a string",
       [](ScriptRun& r) {
         return is_string(r, [](ScriptRun& s) { return s.op(node::kConcat, s.integer(1), s.integer(2)); });
       },
       "1"},
      {"\"A\" ~ -5", [](ScriptRun& r) { return r.op(node::kConcat, r.str("A"), r.negate(r.integer(5))); },
       "A-5"},
      {"\"\" ~ \"\"",
       [](ScriptRun& r) {
         return r.op(node::kConcat, r.op(node::kConcat, r.str(""), r.str("")), r.str("|"));
       },
       "|"},
      {"200 + 55 bytes",
       [](ScriptRun& r) {
         return r.op(node::kEqual,
                     r.op(node::kConcat, r.str(std::string(200, 'x')), r.str(std::string(55, 'y'))),
                     r.str(std::string(200, 'x') + std::string(55, 'y')));
       },
       "1"},
      {"comparison result is an integer",
       [](ScriptRun& r) {
         return r.op(node::kPlus, r.op(node::kLess, r.str("a"), r.str("b")), r.integer(1));
       },
       "2"},
  };
  for (const Row& row : rows) {
    ScriptRun run;
    EXPECT_EQ(run.printed(run.print(row.build(run))), row.expected) << row.name;
  }
}

TEST(Operators, Faults) {
  const Row rows[] = {
      {"1 + \"a\"", [](ScriptRun& r) { return r.op(node::kPlus, r.integer(1), r.str("a")); },
       "Type mismatch"},
      {"\"a\" == 1", [](ScriptRun& r) { return r.op(node::kEqual, r.str("a"), r.integer(1)); },
       "Type mismatch"},
      {"\"a\" && \"b\"", [](ScriptRun& r) { return r.op(node::kAnd, r.str("a"), r.str("b")); },
       "Type mismatch"},
      {"\"a\" mod 2", [](ScriptRun& r) { return r.op(node::kMod, r.str("a"), r.integer(2)); },
       "Type mismatch"},
      {"!\"\"", [](ScriptRun& r) { return r.logical_not(r.str("")); }, "Type mismatch"},
      {"string variable in arithmetic",
       [](ScriptRun& r) { return r.op(node::kTimes, r.svar("s"), r.integer(2)); }, "Type mismatch"},
      {"integer variable assigned a string", [](ScriptRun& r) { return r.assign(r.ivar("i"), r.str("a")); },
       "Type mismatch"},
      {"5 = \"a\": the kinds first", [](ScriptRun& r) { return r.assign(r.integer(5), r.str("a")); },
       "Type mismatch"},
      {"5 = 3", [](ScriptRun& r) { return r.assign(r.integer(5), r.integer(3)); }, "Not left value"},
      {"\"a\" = \"b\"", [](ScriptRun& r) { return r.assign(r.str("a"), r.str("b")); }, "Not left value"},
      {"computed value = 1",
       [](ScriptRun& r) { return r.assign(r.op(node::kPlus, r.ivar("i"), r.integer(0)), r.integer(1)); },
       "Not left value"},
      {"divide by 0", [](ScriptRun& r) { return r.op(node::kDivide, r.integer(1), r.integer(0)); },
       "Divide by 0"},
      {"mod 0", [](ScriptRun& r) { return r.op(node::kMod, r.integer(1), r.ivar("zero")); }, "Divide by 0"},
      {"200 + 56 bytes",
       [](ScriptRun& r) {
         return r.op(node::kConcat, r.str(std::string(200, 'x')), r.str(std::string(56, 'y')));
       },
       "String too long"},
      {"integer text counts",
       [](ScriptRun& r) { return r.op(node::kConcat, r.str(std::string(254, 'x')), r.integer(10)); },
       "String too long"},
  };
  for (const Row& row : rows) {
    ScriptRun run;
    Node* statement = run.print(row.build(run));
    EXPECT_EQ(run.fault(statement), error_line(1, row.expected)) << row.name;
  }
}

TEST(Operators, AssignmentGivesTheValueAssignedAndSetsTheVariable) {
  ScriptRun run;
  // %a = %b = 3; $s = "x"; $s = $s; $t = $s = "y"; print(%a ~ %b ~ $s ~ $t)
  Node* program = run.seq({
      run.expr(run.assign(run.ivar("a"), run.assign(run.ivar("b"), run.integer(3)))),
      run.expr(run.assign(run.svar("s"), run.str("x"))),
      run.expr(run.assign(run.svar("s"), run.svar("s"))),
      run.print(run.svar("s")),
      run.expr(run.assign(run.svar("t"), run.assign(run.svar("s"), run.str("y")))),
      run.print(run.op(node::kConcat, run.op(node::kConcat, run.ivar("a"), run.ivar("b")),
                       run.op(node::kConcat, run.svar("s"), run.svar("t")))),
  });
  EXPECT_EQ(run.printed(program), "x33yy");
}

TEST(Operators, FaultNamesTheOperatorsFileAndLine) {
  ScriptRun run;
  Node* left = run.at(3, 1).integer(1);
  Node* right = run.at(4, 1).integer(0);
  Node* division = run.at(5, 1).op(node::kDivide, left, right);
  Node* statement = run.at(6, 1).expr(division);
  EXPECT_EQ(run.fault(statement), "\r\nA:\\PARTS.INC (5): Divide by 0\r\n");
}

}  // namespace
}  // namespace vm_test
