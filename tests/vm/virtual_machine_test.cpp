// Trees compiled and run on the machine: control flow, switches, gotos, the value stack, the
// call convention's stack effects, faults at the failing instruction, and the abort keys.
#include "vm/virtual_machine.hpp"

#include <gtest/gtest.h>

#include "vm/opcodes.hpp"
#include "vm/script_fixture.hpp"

namespace vm_test {
namespace {

TEST(VirtualMachine, AssignmentStatementLeavesTheStackEmpty) {
  ScriptRun run;
  const Outcome outcome = run.run(run.expr(run.assign(run.ivar("x"), run.integer(5))));
  EXPECT_TRUE(outcome.reached_end);
  EXPECT_EQ(run.stack_depth_at_end(), 0u);
  EXPECT_EQ(run.cells().cell_of(vm::Value::reference(vm::ValueKind::integer_variable, 0)).integer, 5);
}

TEST(VirtualMachine, LoopsAndConditions) {
  ScriptRun run;
  // %i = 0; while (%i < 3) { print(%i); %i = %i + 1; }
  // do { print("d"); %i = %i - 1; } while (%i > 1)
  // if (%i == 1) print("one") else print("other"); if (0) print("never") else print("!");
  Node* program = run.seq({
      run.expr(run.assign(run.ivar("i"), run.integer(0))),
      run.while_(
          run.op(node::kLess, run.ivar("i"), run.integer(3)),
          run.seq({run.print(run.ivar("i")),
                   run.expr(run.assign(run.ivar("i"), run.op(node::kPlus, run.ivar("i"), run.integer(1))))})),
      run.do_(
          run.seq({run.print(run.str("d")),
                   run.expr(run.assign(run.ivar("i"), run.op(node::kMinus, run.ivar("i"), run.integer(1))))}),
          run.op(node::kGreater, run.ivar("i"), run.integer(1))),
      run.if_(run.op(node::kEqual, run.ivar("i"), run.integer(1)), run.print(run.str("one")),
              run.print(run.str("other"))),
      run.if_(run.integer(0), run.print(run.str("never")), run.print(run.str("!"))),
  });
  EXPECT_EQ(run.printed(program),
            "012dd"
            "one!");
  EXPECT_EQ(run.stack_depth_at_end(), 0u);
}

TEST(VirtualMachine, ConditionMustBeAnInteger) {
  ScriptRun run;
  Node* condition = run.at(4).str("a");
  EXPECT_EQ(run.fault(run.at(3).while_(condition, nullptr)), error_line(3, "Type mismatch"));
}

// switch (value) { case 1: print(1); case 3: print(3); case 4: print(4); [default: print("d");] }
Node* falling_switch(ScriptRun& r, Node* value, bool with_default) {
  std::vector<Node*> body = {r.case_(1), r.print(r.integer(1)), r.case_(3), r.print(r.integer(3)),
                             r.case_(4), r.print(r.integer(4))};
  if (with_default) {
    body.push_back(r.default_());
    body.push_back(r.print(r.str("d")));
  }
  return r.seq({r.switch_(value, r.seq(body)), r.print(r.str("."))});
}

TEST(VirtualMachine, SwitchRunsFromTheMatchingCaseOn) {
  struct Row {
    std::int32_t value;
    bool with_default;
    const char* expected;
  };
  const Row rows[] = {
      {3, false, "34."}, {3, true, "34d."}, {7, true, "d."}, {7, false, "."}, {1, false, "134."}};
  for (const Row& row : rows) {
    ScriptRun run;
    EXPECT_EQ(run.printed(falling_switch(run, run.integer(row.value), row.with_default)), row.expected)
        << row.value;
    EXPECT_EQ(run.stack_depth_at_end(), 0u);
  }
}

TEST(VirtualMachine, BreakLeavesTheSwitchAlsoFromALoop) {
  ScriptRun run;
  // switch (2) { case 2: while (1) { print("w"); break; } print("x"); case 3: print("y"); }
  Node* program = run.seq({
      run.switch_(
          run.integer(2),
          run.seq({run.case_(2), run.while_(run.integer(1), run.seq({run.print(run.str("w")), run.break_()})),
                   run.print(run.str("x")), run.case_(3), run.print(run.str("y"))})),
      run.print(run.str(".")),
  });
  EXPECT_EQ(run.printed(program), "w.");
  EXPECT_EQ(run.stack_depth_at_end(), 0u);
}

TEST(VirtualMachine, SwitchOnAStringFailsAtItsFirstCaseTest) {
  ScriptRun run;
  Node* value = run.str("s");
  Node* first_case = run.at(2).case_(1);
  EXPECT_EQ(run.fault(run.at(1).switch_(value, first_case)), error_line(2, "Type mismatch"));
}

TEST(VirtualMachine, DefaultBeforeALaterCaseRunsOnThroughIt) {
  // switch (v) { case 1: print(1); default: print("d"); case 2: print(2); } print(".")
  // A value of no case goes to the default and falls through into case 2's code, as a match
  // would, instead of testing case 2 again for ever.
  struct Row {
    std::int32_t value;
    const char* expected;
  };
  const Row rows[] = {{9, "d2."}, {1, "1d2."}, {2, "2."}};
  for (const Row& row : rows) {
    ScriptRun run;
    Node* program = run.seq({
        run.switch_(run.integer(row.value),
                    run.seq({run.case_(1), run.print(run.integer(1)), run.default_(), run.print(run.str("d")),
                             run.case_(2), run.print(run.integer(2))})),
        run.print(run.str(".")),
    });
    EXPECT_EQ(run.printed(program), row.expected) << row.value;
    EXPECT_EQ(run.stack_depth_at_end(), 0u);
  }
}

TEST(VirtualMachine, DefaultBeforeALaterCaseStillEndsWhenItHoldsASwitch) {
  // switch (9) { default: switch (0) { case 5: } case 2: print(2); } print(".")
  // The inner switch clears the shared matched flag; the outer default still counts.
  ScriptRun run;
  Node* program = run.seq({
      run.switch_(run.integer(9), run.seq({run.default_(), run.switch_(run.integer(0), run.case_(5)),
                                           run.case_(2), run.print(run.integer(2))})),
      run.print(run.str(".")),
  });
  EXPECT_EQ(run.printed(program), "2.");
}

TEST(VirtualMachine, InnerSwitchSharesTheMatchedFlag) {
  // switch (1) { case 1: switch (X) { case 5: print("i"); } case 2: print("two"); } print(".")
  // When the inner switch matched nothing, the outer fall-through tests case 2 again and
  // skips it; when it matched, the flag is set and case 2's code runs.
  struct Row {
    std::int32_t inner;
    const char* expected;
  };
  const Row rows[] = {{0, "."}, {5, "itwo."}};
  for (const Row& row : rows) {
    ScriptRun run;
    Node* inner = run.switch_(run.integer(row.inner), run.seq({run.case_(5), run.print(run.str("i"))}));
    Node* program = run.seq({
        run.switch_(run.integer(1), run.seq({run.case_(1), inner, run.case_(2), run.print(run.str("two"))})),
        run.print(run.str(".")),
    });
    EXPECT_EQ(run.printed(program), row.expected) << row.inner;
  }
}

TEST(VirtualMachine, GotoOutOfNestedSwitchesDiscardsTheirValues) {
  ScriptRun run;
  // switch (1) { case 1: switch (2) { case 2: goto out; } } out: print(.error is cell 0)
  Node* program = run.seq({
      run.expr(run.sysvar("error")),
      run.switch_(
          run.integer(1),
          run.seq({run.case_(1), run.switch_(run.integer(2), run.seq({run.case_(2), run.goto_("out")}))})),
      run.label("out"),
      run.print(run.str("out")),
  });
  EXPECT_EQ(run.printed(program), "out");
  EXPECT_EQ(run.stack_depth_at_end(), 0u);
}

TEST(VirtualMachine, GotoLoop) {
  ScriptRun run;
  // %n = 3; again: print(%n); %n = %n - 1; if (%n) goto again;
  Node* program = run.seq({
      run.expr(run.assign(run.ivar("n"), run.integer(3))),
      run.label("again"),
      run.print(run.ivar("n")),
      run.expr(run.assign(run.ivar("n"), run.op(node::kMinus, run.ivar("n"), run.integer(1)))),
      run.if_(run.ivar("n"), run.goto_("again")),
  });
  EXPECT_EQ(run.printed(program), "321");
}

// 1 + (1 + (1 + ...)) with count additions: count + 1 values are pushed before the first add.
Node* right_nested_sum(ScriptRun& run, int count) {
  Node* e = run.integer(1);
  for (int i = 0; i < count; ++i) e = run.op(node::kPlus, run.integer(1), e);
  return run.print(e);
}

TEST(VirtualMachine, ValueStackHolds32Values) {
  {
    ScriptRun run;
    EXPECT_EQ(run.printed(right_nested_sum(run, 31)), "32");
  }
  ScriptRun run;
  EXPECT_EQ(run.fault(right_nested_sum(run, 32)), error_line(1, "Stack overflow"));
}

TEST(VirtualMachine, CallTakesTheTablesArgumentCount) {
  {
    // print() alone: the argument it takes is not there.
    ScriptRun run;
    EXPECT_EQ(run.fault(run.expr(run.call("print", {}))), error_line(1, "Stack underflow"));
  }
  // print(1, 2) prints the last argument; the first stays below the result.
  ScriptRun run;
  EXPECT_EQ(run.printed(run.expr(run.call("print", {run.integer(1), run.integer(2)}))), "2");
  EXPECT_EQ(run.stack_depth_at_end(), 1u);
}

TEST(VirtualMachine, UnknownOpcodeAndCodeRunningOffItsEnd) {
  ScriptRun run;
  auto run_bytes = [&](std::vector<std::uint8_t> bytes) {
    vm::CompiledScript script{bytes, {}, vm::Cells(run.runtime(), 0, 0)};
    EXPECT_EQ(test_support::ending_status([&] { vm::run_code(run.runtime(), script, run.library()); }), 1);
    const std::string console = run.machine().take_console();
    return console.substr(0, console.find("i\xbd\xb8\xd8\xcc\xdf\xc4 "));
  };
  // Opcode 100 at line 12.
  EXPECT_EQ(run_bytes({100, 0, 12, 0}), error_line(12, "Undefined opecode"));
  // A jump past the end of the code.
  EXPECT_EQ(run_bytes({static_cast<std::uint8_t>(269 & 0xFF), 269 >> 8, 3, 0, 40, 0}),
            error_line(3, "Undefined opecode"));
}

TEST(VirtualMachine, AJumpIntoAnInstructionRunsTheBytesThere) {
  // 0 OP_JUMP 10 / 6 OP_PUSHINT whose constant's bytes (at 10) are an OP_END of line 9 / 14 OP_END
  // of line 3. The run ends at the OP_END inside the constant.
  ScriptRun run;
  std::vector<std::uint8_t> bytes = {269 & 0xFF, 269 >> 8, 1,          0,        10,         0,
                                     259 & 0xFF, 259 >> 8, 2,          0,        257 & 0xFF, 257 >> 8,
                                     9,          0,        257 & 0xFF, 257 >> 8, 3,          0};
  vm::CompiledScript script{bytes, {}, vm::Cells(run.runtime(), 0, 0)};
  for (vm::Fusion fusion : {vm::Fusion::on, vm::Fusion::off}) {
    vm::VirtualMachine(run.runtime(), script, run.library(), fusion).run();
    EXPECT_EQ(run.runtime().error_position().line, 9);
  }
}

TEST(VirtualMachine, StopEndsAnEndlessLoop) {
  ScriptRun run({.keys = "{Stop}"});
  const Outcome outcome = run.run(run.seq({run.label("loop"), run.goto_("loop")}));
  EXPECT_FALSE(outcome.reached_end);
  EXPECT_EQ(outcome.status, 1);
}

}  // namespace
}  // namespace vm_test
