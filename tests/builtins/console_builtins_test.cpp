// The console and string built-ins run in scripts, against the console bytes; and the status
// convention that every built-in follows.
#include <gtest/gtest.h>

#include "builtins/handlers.hpp"
#include "vm/script_fixture.hpp"

namespace vm_test {
namespace {

using vm::Value;
using vm::ValueKind;

TEST(ConsoleBuiltins, PrintWritesDecimalOrTheStringWithCrBeforeLf) {
  ScriptRun run;
  Node* program = run.seq({run.print(run.integer(12)), run.print(run.str("a\nb")), run.print(run.integer(-7)),
                           run.expr(run.assign(run.svar("s"), run.str("v"))), run.print(run.svar("s")),
                           run.expr(run.assign(run.ivar("i"), run.integer(40))), run.print(run.ivar("i"))});
  EXPECT_EQ(run.printed(program), "12a\r\nb-7v40");
}

TEST(ConsoleBuiltins, NumberTexts) {
  struct Row {
    const char* builtin;
    std::int32_t value;
    const char* text;
  };
  const Row rows[] = {{"decstr", 0, "0"},
                      {"decstr", -2147483647 - 1, "-2147483648"},
                      {"decstr", 90000, "90000"},
                      {"hexstr", 255, "FF"},
                      {"hexstr", -1, "FFFFFFFF"},
                      {"hexstr", 0, "0"},
                      {"hexstr", -2147483647 - 1, "80000000"}};
  for (const Row& row : rows) {
    ScriptRun run;
    // The result is a string: it concatenates as one.
    Node* text = run.call(row.builtin, {run.integer(row.value)});
    EXPECT_EQ(run.printed(run.print(run.op(node::kConcat, text, run.str("|")))), std::string(row.text) + "|")
        << row.builtin << " " << row.value;
  }
}

TEST(ConsoleBuiltins, ScreenAndCursor) {
  ScriptRun run;
  Node* program = run.seq({
      run.expr(run.call("cls", {})),
      run.expr(run.call("locate", {run.integer(120), run.integer(-5)})),
      run.expr(run.call("locate", {run.integer(0), run.integer(70000)})),
      run.expr(run.call("clrline", {run.integer(5)})),
  });
  EXPECT_EQ(run.printed(program),
            "\x1b[2J"
            "\x1b[1;99H"
            "\x1b[99;0H"
            "\x1b[s\x1b[5;1H\x1b[2K\x1b[u");
}

TEST(ConsoleBuiltins, WaitIsLimitedTo60SecondsAndReturnsWhatItWaited) {
  struct Row {
    std::int32_t asked;
    const char* waited;
  };
  const Row rows[] = {{100, "60"}, {-3, "0"}, {2, "2"}, {70000, "60"}};
  for (const Row& row : rows) {
    ScriptRun run;
    EXPECT_EQ(run.printed(run.print(run.call("wait", {run.integer(row.asked)}))), row.waited) << row.asked;
  }
}

TEST(ConsoleBuiltins, KeysOneAndTwoBytes) {
  // sensekey finds nothing at first; getkey waits for the full-width key; clrkey throws away
  // what was typed ahead and returns 0.
  ScriptRun run({.keys = "a\xe3\x81\x82"
                         "bc"});
  Node* program = run.seq({
      run.print(run.call("sensekey", {})),
      run.print(run.str(",")),
      run.while_(run.op(node::kEqual, run.assign(run.ivar("k"), run.call("sensekey", {})), run.integer(0)),
                 nullptr),
      run.print(run.ivar("k")),
      run.print(run.str(",")),
      run.print(run.call("getkey", {})),
      run.print(run.str(",")),
      run.print(run.call("clrkey", {})),
  });
  EXPECT_EQ(run.printed(program), "0,97,33440,0");  // 0x82A0 is 33440
}

TEST(ConsoleBuiltins, CtrlCAtAKeyReadEndsTheRun) {
  ScriptRun run({.keys = "{CtrlC}"});
  const Outcome outcome = run.run(run.print(run.call("getkey", {})));
  EXPECT_FALSE(outcome.reached_end);
  EXPECT_EQ(outcome.status, 1);
}

TEST(ConsoleBuiltins, ExitEndsTheRunWithItsCodeAndRunsNothingAfter) {
  ScriptRun run;
  const Outcome outcome =
      run.run(run.seq({run.print(run.str("before")), run.expr(run.call("exit", {run.integer(3)})),
                       run.print(run.str("after"))}));
  EXPECT_FALSE(outcome.reached_end);
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.console.find("after"), std::string::npos);
  EXPECT_EQ(outcome.console.substr(0, 6), "before");
}

TEST(ConsoleBuiltins, StrcutShortensTheVariableInPlace) {
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  // 20 ASCII bytes, then a full-width character at bytes 20 and 21, then more.
  const std::string straddling = std::string(20, 'x') + "\x82\xa0" + "yyyyyyyy";
  const std::string lead_at_21 = std::string(21, 'x') + "\x82\xa0" + "yyyyyyy";
  struct Row {
    const char* name;
    std::string text;
    std::int32_t length;
    std::string kept;
  };
  const Row rows[] = {
      {"cut to 22", thirty, 22, thirty.substr(0, 22)},
      {"longer than the text", thirty, 40, thirty},
      {"whole character kept", straddling, 22, straddling.substr(0, 22)},
      {"lead byte at 21 goes too", lead_at_21, 22, lead_at_21.substr(0, 21)},
      {"zero", thirty, 0, ""},
      {"negative keeps nothing", thirty, -3, ""},
  };
  for (const Row& row : rows) {
    ScriptRun run;
    Node* program = run.seq({
        run.expr(run.assign(run.svar("v"), run.str(row.text))),
        run.print(run.call("\x7f"
                           "strcut",
                           {run.svar("v"), run.integer(row.length)})),
        run.print(run.str("|")),
        run.print(run.svar("v")),
    });
    EXPECT_EQ(run.printed(program), "0|" + row.kept) << row.name;
  }
}

// The status convention, on a call of print with its argument.
class StatusConvention : public ::testing::Test {
 protected:
  ScriptRun run;
  vm::Cells cells{run.runtime(), 1, 0};
  Value argument = Value::of_integer(1);
  vm::OwnedValue result{run.runtime(), Value::of_integer(0)};
  builtins::Call call{run.runtime(), run.library(), cells, std::span<const Value>(&argument, 1), result};
};

TEST_F(StatusConvention, FailureMakesTheResultMinusOneOrTheEmptyString) {
  builtins::fail_op(call);
  EXPECT_EQ(cells.status(), builtins::kStatusOperationFailed);
  EXPECT_EQ(call.result().kind, ValueKind::integer);
  EXPECT_EQ(call.result().integer, -1);

  call.set_result("partial");
  builtins::fail_arg(call);
  EXPECT_EQ(cells.status(), builtins::kStatusBadArgument);
  ASSERT_EQ(call.result().kind, ValueKind::string);
  EXPECT_STREQ(call.result().text, "");

  builtins::set_status(call, builtins::kStatusOk);
  EXPECT_EQ(cells.status(), 0);
  EXPECT_STREQ(call.result().text, "");
}

TEST(CallConvention, EveryCallStartsWithStatusZeroAndReadsArgumentKinds) {
  {
    ScriptRun run;
    // .error = 5; print(""); print(.error)
    Node* program = run.seq({run.expr(run.assign(run.sysvar("error"), run.integer(5))),
                             run.print(run.str("")), run.print(run.sysvar("error"))});
    EXPECT_EQ(run.printed(program), "0");
  }
  ScriptRun run;
  EXPECT_EQ(run.fault(run.expr(run.call("decstr", {run.str("1")}))), error_line(1, "Type mismatch"));
}

}  // namespace
}  // namespace vm_test
