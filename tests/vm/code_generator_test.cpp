// The exact word-code that each construct compiles to, and the compile-time faults.
#include "vm/code_generator.hpp"

#include <gtest/gtest.h>

#include "vm/opcodes.hpp"
#include "vm/script_fixture.hpp"

namespace vm_test {
namespace {

TEST(CodeGenerator, AssignmentStatement) {
  ScriptRun run;
  EXPECT_EQ(run.listing(run.expr(run.assign(run.ivar("x"), run.integer(5)))),
            "0 OP_PUSHIVAR 0\n"
            "6 OP_PUSHINT 5\n"
            "14 OP_ASSIGN\n"
            "18 OP_POP\n"
            "22 OP_END\n");
}

TEST(CodeGenerator, OperandsLeftFirstAndUnaryMinusIsZeroMinus) {
  ScriptRun run;
  // $s = "a" ~ -%n; %n and $s are numbered independently, both 0.
  EXPECT_EQ(run.listing(run.expr(
                run.assign(run.svar("s"), run.op(node::kConcat, run.str("a"), run.negate(run.ivar("n")))))),
            "0 OP_PUSHSVAR 0\n"
            "6 OP_PUSHSTR \"a\"\n"
            "14 OP_PUSHINT 0\n"
            "22 OP_PUSHIVAR 0\n"
            "28 OP_SUB\n"
            "32 OP_CAT\n"
            "36 OP_ASSIGN\n"
            "40 OP_POP\n"
            "44 OP_END\n");
}

TEST(CodeGenerator, VariablesAreNumberedInOrderOfMeetingAndSystemVariablesByTheirKind) {
  ScriptRun run;
  EXPECT_EQ(run.listing(run.seq({run.expr(run.sysvar("error")), run.expr(run.ivar("a")),
                                 run.expr(run.sysvar("title")), run.expr(run.ivar("error")),
                                 run.expr(run.sysvar("error"))})),
            "0 OP_PUSHIVAR 0\n6 OP_POP\n"
            "10 OP_PUSHIVAR 1\n16 OP_POP\n"
            "20 OP_PUSHSVAR 0\n26 OP_POP\n"
            "30 OP_PUSHIVAR 2\n36 OP_POP\n"
            "40 OP_PUSHIVAR 0\n46 OP_POP\n"
            "50 OP_END\n");
}

TEST(CodeGenerator, CallPushesArgumentsLeftToRight) {
  ScriptRun run;
  EXPECT_EQ(run.listing(run.expr(run.call("locate", {run.integer(3), run.integer(4)}))),
            "0 OP_PUSHINT 3\n8 OP_PUSHINT 4\n16 OP_CALL 24\n22 OP_POP\n26 OP_END\n");
  EXPECT_EQ(run.listing(run.expr(run.call("cls", {}))), "0 OP_CALL 23\n6 OP_POP\n10 OP_END\n");
}

TEST(CodeGenerator, IfWithoutElseJumpsToTheVeryNextInstruction) {
  ScriptRun run;
  EXPECT_EQ(run.listing(run.if_(run.ivar("c"), run.print(run.integer(1)))),
            "0 OP_PUSHIVAR 0\n"
            "6 OP_JZ 36\n"
            "12 OP_PUSHINT 1\n"
            "20 OP_CALL 25\n"
            "26 OP_POP\n"
            "30 OP_JUMP 36\n"
            "36 OP_END\n");
}

TEST(CodeGenerator, IfElse) {
  ScriptRun run;
  EXPECT_EQ(run.listing(run.if_(run.ivar("c"), run.expr(run.integer(1)), run.expr(run.integer(2)))),
            "0 OP_PUSHIVAR 0\n"
            "6 OP_JZ 30\n"
            "12 OP_PUSHINT 1\n"
            "20 OP_POP\n"
            "24 OP_JUMP 42\n"
            "30 OP_PUSHINT 2\n"
            "38 OP_POP\n"
            "42 OP_END\n");
}

TEST(CodeGenerator, WhileAndDoWhile) {
  ScriptRun run;
  EXPECT_EQ(run.listing(run.while_(run.ivar("i"), run.expr(run.integer(1)))),
            "0 OP_PUSHIVAR 0\n"
            "6 OP_JZ 30\n"
            "12 OP_PUSHINT 1\n"
            "20 OP_POP\n"
            "24 OP_JUMP 0\n"
            "30 OP_END\n");
  EXPECT_EQ(run.listing(run.do_(run.expr(run.integer(1)), run.ivar("i"))),
            "0 OP_PUSHINT 1\n"
            "8 OP_POP\n"
            "12 OP_PUSHIVAR 0\n"
            "18 OP_JNZ 0\n"
            "24 OP_END\n");
}

TEST(CodeGenerator, SwitchWithBreakAndDefault) {
  // switch (%x) { case 1: A; break; case 2: B; default: C; } with A, B, C the statements 10;
  // 20; 30;. The failing test of case 2 goes to the default (C), a break to OP_ENDSWITCH.
  ScriptRun run;
  EXPECT_EQ(
      run.listing(run.switch_(
          run.ivar("x"), run.seq({run.case_(1), run.expr(run.integer(10)), run.break_(), run.case_(2),
                                  run.expr(run.integer(20)), run.default_(), run.expr(run.integer(30))}))),
      "0 OP_PUSHIVAR 0\n"
      "6 OP_SWITCH 12\n"
      "12 OP_CASE 1 40\n"
      "22 OP_PUSHINT 10\n"
      "30 OP_POP\n"
      "34 OP_JUMP 74\n"
      "40 OP_CASE 2 62\n"
      "50 OP_PUSHINT 20\n"
      "58 OP_POP\n"
      "62 OP_PUSHINT 30\n"
      "70 OP_POP\n"
      "74 OP_ENDSWITCH\n"
      "78 OP_END\n");
}

TEST(CodeGenerator, SwitchWithoutDefaultEndsItsLastTestAtTheEnd) {
  ScriptRun run;
  EXPECT_EQ(run.listing(run.switch_(run.ivar("x"), run.seq({run.case_(1), run.case_(-5)}))),
            "0 OP_PUSHIVAR 0\n"
            "6 OP_SWITCH 12\n"
            "12 OP_CASE 1 22\n"
            "22 OP_CASE -5 32\n"
            "32 OP_ENDSWITCH\n"
            "36 OP_END\n");
}

TEST(CodeGenerator, GotoForwardAndBackward) {
  ScriptRun run;
  EXPECT_EQ(run.listing(run.seq({run.label("top"), run.goto_("end"), run.goto_("top"), run.label("end")})),
            "0 OP_GOTO 12\n6 OP_GOTO 0\n12 OP_END\n");
}

TEST(CodeGenerator, HeadersCarryTheFileAndLineOfTheirNode) {
  ScriptRun run;
  Node* value = run.at(9, 1).integer(-2);
  Node* statement = run.at(7, 1).expr(value);
  const vm::CompiledScript& script = run.compile(statement);
  const auto push = vm::InstructionHeader::read(script.code, 0);
  EXPECT_EQ(push.opcode(), static_cast<int>(vm::Opcode::op_pushint));
  EXPECT_EQ(push.file_index(), 1);
  EXPECT_EQ(push.line, 9);
  EXPECT_EQ(static_cast<std::int32_t>(vm::read_value(script.code, 4)), -2);
  // OP_POP and OP_END keep the position of the statement node.
  EXPECT_EQ(vm::InstructionHeader::read(script.code, 8).line, 7);
  EXPECT_EQ(vm::InstructionHeader::read(script.code, 12).line, 7);
  EXPECT_EQ(script.code.size(), 16u);
}

TEST(CodeGenerator, FourNestedSwitchesCompileAFifthDoesNot) {
  auto nested = [](ScriptRun& run, int levels) {
    Node* body = run.case_(0);
    for (int i = 0; i < levels; ++i)
      body = run.switch_(run.integer(0), i == 0 ? body : run.seq({run.case_(0), body}));
    return body;
  };
  {
    ScriptRun run;
    EXPECT_TRUE(run.run(nested(run, 4)).reached_end);
  }
  ScriptRun run;
  EXPECT_EQ(run.fault(nested(run, 5)), error_line(1, "Switch nesting error"));
}

TEST(CodeGenerator, StructuralFaults) {
  struct Row {
    const char* name;
    Node* (*build)(ScriptRun&);
    int line;
    const char* message;
  };
  const Row rows[] = {
      {"switch with only a default",
       [](ScriptRun& r) {
         return r.switch_(r.integer(1), r.seq({r.default_(), r.at(2).expr(r.integer(1))}));
       },
       2, "No cases in switch"},
      {"case outside a switch",
       [](ScriptRun& r) {
         return r.seq({r.expr(r.integer(1)), r.at(3).case_(1)});
       },
       3, "Unexpected case"},
      {"default outside a switch", [](ScriptRun& r) { return r.at(4).default_(); }, 4, "Unexpected default"},
      {"break in a loop outside a switch",
       [](ScriptRun& r) { return r.while_(r.integer(1), r.at(5).break_()); }, 5, "Unexpected break"},
      {"label in a switch body, never a target",
       [](ScriptRun& r) {
         return r.switch_(r.integer(1), r.seq({r.case_(1), r.at(6).label("here")}));
       },
       6, "Unexpected label"},
      {"goto to a label never defined, at the goto's line",
       [](ScriptRun& r) {
         return r.seq({r.at(7).goto_("nowhere"), r.at(8).expr(r.integer(1))});
       },
       7, "Undefined label"},
      {"label defined twice",
       [](ScriptRun& r) {
         return r.seq({r.label("twice"), r.expr(r.integer(1)), r.at(9).label("twice")});
       },
       9, "Label already defined"},
      {"undefined system variable", [](ScriptRun& r) { return r.at(10).expr(r.sysvar("titles")); }, 10,
       "Undefined system variable"},
      {"variable name of 32 bytes", [](ScriptRun& r) { return r.at(11).expr(r.ivar(std::string(32, 'v'))); },
       11, "Variable name too long"},
      {"label of 32 bytes", [](ScriptRun& r) { return r.at(12).goto_(std::string(32, 'l')); }, 12,
       "Label too long"},
  };
  for (const Row& row : rows) {
    ScriptRun run;
    EXPECT_EQ(run.fault(row.build(run)), error_line(row.line, row.message)) << row.name;
  }
}

TEST(CodeGenerator, BreakInALoopInsideASwitchLeavesTheSwitch) {
  ScriptRun run;
  EXPECT_EQ(run.listing(run.switch_(run.ivar("x"),
                                    run.seq({run.case_(1), run.while_(run.integer(1), run.break_())}))),
            "0 OP_PUSHIVAR 0\n"
            "6 OP_SWITCH 12\n"
            "12 OP_CASE 1 48\n"
            "22 OP_PUSHINT 1\n"
            "30 OP_JZ 48\n"
            "36 OP_JUMP 48\n"
            "42 OP_JUMP 22\n"
            "48 OP_ENDSWITCH\n"
            "52 OP_END\n");
}

TEST(CodeGenerator, TreeDepthOf2500IsTheLimit) {
  // An expression statement over a chain of "!": depth = 1 + nots + 1.
  auto chain = [](ScriptRun& run, int nots) {
    Node* e = run.integer(0);
    for (int i = 0; i < nots; ++i) e = run.logical_not(e);
    return run.expr(e);
  };
  {
    ScriptRun run;
    EXPECT_TRUE(run.run(chain(run, 2498)).reached_end);
  }
  ScriptRun run;
  EXPECT_EQ(run.fault(chain(run, 2499)), error_line(1, "Stack overflow"));
}

TEST(CodeGenerator, JumpTableHolds2048Labels) {
  // Each if without else takes two jump labels.
  auto ifs = [](ScriptRun& run, int count) {
    std::vector<Node*> statements;
    for (int i = 0; i < count; ++i) statements.push_back(run.if_(run.integer(0), nullptr));
    return run.seq(statements);
  };
  {
    ScriptRun run;
    EXPECT_TRUE(run.run(ifs(run, 1024)).reached_end);
  }
  ScriptRun run;
  EXPECT_EQ(run.fault(ifs(run, 1025)), error_line(1, "Jump table full"));
}

TEST(CodeGenerator, CodeOf65500BytesFitsAndTheNextSizeDoesNot) {
  // An integer statement is 12 bytes, "!%x;" 14 and OP_END 4: 5458 * 12 + 4 = 65500.
  {
    ScriptRun run;
    std::vector<Node*> statements;
    for (int i = 0; i < 5458; ++i) statements.push_back(run.expr(run.integer(i)));
    EXPECT_EQ(run.compile(run.seq(statements)).code.size(), vm::kMaxCodeBytes);
  }
  ScriptRun run;
  std::vector<Node*> statements;
  for (int i = 0; i < 5457; ++i) statements.push_back(run.expr(run.integer(i)));
  statements.push_back(run.expr(run.logical_not(run.ivar("x"))));
  EXPECT_EQ(run.fault(run.seq(statements)), error_line(1, "Script too big"));
}

TEST(CodeGenerator, EmptyProgramIsJustTheEnd) {
  ScriptRun run;
  EXPECT_EQ(run.listing(nullptr), "0 OP_END\n");
  EXPECT_EQ(run.listing(run.seq({run.make(node::kSeq), run.make(node::kSeq)})), "0 OP_END\n");
}

}  // namespace
}  // namespace vm_test
