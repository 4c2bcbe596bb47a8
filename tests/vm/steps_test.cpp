// The machine's fused forms: every script must run exactly as its instructions run one by one
// (the same output, faults at the same lines, the same cells, the same instruction count under
// a limit), and the common statement shapes must be fused at all.
#include "vm/steps.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vm/script_fixture.hpp"

namespace vm_test {
namespace {

using Build = std::function<Node*(ScriptRun&)>;

struct Observed {
  Outcome outcome;
  std::vector<std::int32_t> integers;
  std::vector<std::string> strings;
};

Observed observe(const Build& build, vm::Fusion fusion, std::optional<std::uint64_t> limit = {}) {
  ScriptRun run;
  if (limit) run.runtime().limit_instructions(*limit);
  // .error first, as the prologue has it: every built-in call leaves its status in cell 0.
  Node* root = run.seq({run.expr(run.sysvar("error")), build(run)});
  Observed observed{run.run(root, fusion), {}, {}};
  vm::Cells& cells = run.cells();
  for (std::uint16_t i = 0; i < cells.integer_count(); ++i)
    observed.integers.push_back(
        cells.cell_of(vm::Value::reference(vm::ValueKind::integer_variable, i)).integer);
  for (std::uint16_t i = 0; i < cells.string_count(); ++i)
    observed.strings.emplace_back(
        cells.cell_of(vm::Value::reference(vm::ValueKind::string_variable, i)).text);
  return observed;
}

void expect_same(const Observed& fused, const Observed& plain, const std::string& what) {
  EXPECT_EQ(fused.outcome.reached_end, plain.outcome.reached_end) << what;
  EXPECT_EQ(fused.outcome.status, plain.outcome.status) << what;
  EXPECT_EQ(fused.outcome.console, plain.outcome.console) << what;
  EXPECT_EQ(fused.integers, plain.integers) << what;
  EXPECT_EQ(fused.strings, plain.strings) << what;
}

Node* assign(ScriptRun& r, Node* target, Node* value) { return r.expr(r.assign(target, value)); }
Node* add(ScriptRun& r, Node* a, Node* b) { return r.op(node::kPlus, a, b); }

// %i = 0
// while (%i < 6) {
//   switch (%i mod 3) {
//     case 0: %n = %n + 1; break
//     case 1: %n = %n * 3
//     default: %n = %n - 1
//   }
//   $s = $s ~ "x"
//   %i = %i + 1
// }
// print(%n); print($s)
// Nodes take the line of the last at(), so children are made first; the while and the switch
// end on other lines than the ones they start on, as the parser stamps them.
Node* counting_loop(ScriptRun& r) {
  Node* start = r.at(1).expr(r.assign(r.ivar("i"), r.integer(0)));
  Node* test = r.at(2).op(node::kLess, r.ivar("i"), r.integer(6));
  Node* switched = r.at(3).op(node::kMod, r.ivar("i"), r.integer(3));
  Node* case0 = r.at(4).case_(0);
  Node* step0 = assign(r, r.ivar("n"), add(r, r.ivar("n"), r.integer(1)));
  Node* break0 = r.break_();
  Node* case1 = r.at(5).case_(1);
  Node* step1 = assign(r, r.ivar("n"), r.op(node::kTimes, r.ivar("n"), r.integer(3)));
  Node* fallback = r.at(6).default_();
  Node* step2 = assign(r, r.ivar("n"), r.op(node::kMinus, r.ivar("n"), r.integer(1)));
  Node* cases = r.seq({case0, step0, break0, case1, step1, fallback, step2});
  Node* selection = r.at(7).switch_(switched, cases);
  Node* grow = r.at(8).expr(r.assign(r.svar("s"), r.op(node::kConcat, r.svar("s"), r.str("x"))));
  Node* count = r.at(9).expr(r.assign(r.ivar("i"), add(r, r.ivar("i"), r.integer(1))));
  Node* body = r.seq({selection, grow, count});
  Node* loop = r.at(10).while_(test, body);
  return r.seq({start, loop, r.at(11).print(r.ivar("n")), r.print(r.svar("s"))});
}

TEST(FusedForms, RunAsTheirInstructionsDo) {
  struct Row {
    const char* what;
    Build build;
  };
  const std::vector<Row> rows = {
      {"loop with a switch", counting_loop},
      // Each fault stands on another line than the first instruction of its statement. (Nodes
      // take the line of the last at(); children are made first.)
      {"division by 0",
       [](ScriptRun& r) {
         Node* target = r.at(1).ivar("x");
         Node* a = r.ivar("a");
         Node* zero = r.integer(0);
         Node* quotient = r.at(2).op(node::kDivide, a, zero);
         return r.at(3).expr(r.assign(target, quotient));
       }},
      {"remainder by a variable of 0",
       [](ScriptRun& r) {
         Node* seven = r.at(1).integer(7);
         Node* zero = r.ivar("zero");
         Node* test = r.at(2).op(node::kMod, seven, zero);
         return r.at(3).if_(test, r.print(r.str("t")));
       }},
      {"switch on a remainder by 0",
       [](ScriptRun& r) {
         Node* a = r.at(1).ivar("a");
         Node* zero = r.integer(0);
         Node* remainder = r.at(2).op(node::kMod, a, zero);
         Node* body = r.at(3).case_(0);
         return r.at(4).switch_(remainder, body);
       }},
      {"text too long",
       [](ScriptRun& r) {
         Node* start = r.at(1).expr(r.assign(r.svar("t"), r.str(std::string(250, 'a'))));
         Node* target = r.at(2).svar("t");
         Node* t = r.svar("t");
         Node* b = r.str("b");
         Node* joined = r.at(3).op(node::kConcat, t, b);
         Node* grow = r.at(4).expr(r.assign(target, joined));
         return r.seq({start, r.while_(r.integer(1), grow)});
       }},
      {"case chain after a match, and a default before a case",
       [](ScriptRun& r) {
         Node* body = r.seq({r.case_(1), r.print(r.integer(1)), r.case_(2), r.print(r.integer(2)), r.case_(3),
                             r.print(r.integer(3)), r.default_(), r.print(r.str("d")), r.case_(4), r.case_(5),
                             r.print(r.integer(5))});
         Node* per_value = r.switch_(r.op(node::kMinus, r.ivar("v"), r.integer(0)), body);
         return r.seq({r.while_(
             r.op(node::kLessEqual, r.ivar("v"), r.integer(6)),
             r.seq({per_value, r.expr(r.assign(r.ivar("v"), add(r, r.ivar("v"), r.integer(1))))}))});
       }},
      {"switch on a text reaches its case chain",
       [](ScriptRun& r) {
         Node* text = r.at(1).svar("s");
         Node* body = r.seq({r.at(2).case_(1), r.at(3).case_(2)});
         return r.at(4).switch_(text, body);
       }},
      // 40 cases: more than one case chain holds (32 tests), so the switch goes through two.
      {"a switch of 40 cases",
       [](ScriptRun& r) {
         std::vector<Node*> cases;
         for (std::int32_t k = 0; k < 40; ++k) {
           cases.push_back(r.case_(k));
           cases.push_back(r.print(r.integer(k)));
           cases.push_back(r.break_());
         }
         Node* per_value = r.switch_(r.op(node::kPlus, r.ivar("v"), r.integer(0)), r.seq(cases));
         Node* step = r.expr(r.assign(r.ivar("v"), r.op(node::kPlus, r.ivar("v"), r.integer(7))));
         return r.while_(r.op(node::kLess, r.ivar("v"), r.integer(45)), r.seq({per_value, step}));
       }},
      {"conditions on variables",
       [](ScriptRun& r) {
         return r.seq({r.if_(r.ivar("a"), r.print(r.str("a")), r.print(r.str("!a"))),
                       r.do_(r.expr(r.assign(r.ivar("a"), add(r, r.ivar("a"), r.integer(1)))),
                             r.op(node::kNotEqual, r.ivar("a"), r.integer(3))),
                       r.if_(r.op(node::kAnd, r.ivar("a"), r.integer(1)), r.print(r.ivar("a"))),
                       r.expr(r.assign(r.svar("t"), r.svar("u"))), r.expr(r.assign(r.ivar("b"), r.ivar("a"))),
                       r.print(r.op(node::kGreaterEqual, r.ivar("b"), r.integer(3)))});
       }},
  };
  for (const Row& row : rows)
    expect_same(observe(row.build, vm::Fusion::on), observe(row.build, vm::Fusion::off), row.what);
}

TEST(FusedForms, CountEveryInstructionUnderALimit) {
  // Each limit ends the run at another instruction, some of them inside a fused form.
  for (std::uint64_t limit = 0; limit < 120; ++limit)
    expect_same(observe(counting_loop, vm::Fusion::on, limit), observe(counting_loop, vm::Fusion::off, limit),
                "limit " + std::to_string(limit));
}

TEST(FusedForms, CommonStatementsAreFused) {
  struct Row {
    const char* what;
    Build build;
    vm::Fused first;
  };
  const std::vector<Row> rows = {
      {"%i = %i + 1 over lines",
       [](ScriptRun& r) {
         Node* target = r.at(1).ivar("i");
         Node* sum = r.at(2).op(node::kPlus, r.ivar("i"), r.integer(1));
         return r.at(3).expr(r.assign(target, sum));
       },
       vm::Fused::assign_sum},
      {"%i = %j", [](ScriptRun& r) { return r.expr(r.assign(r.ivar("i"), r.ivar("j"))); },
       vm::Fused::assign_integer},
      {"$s = $s ~ \"x\"",
       [](ScriptRun& r) {
         return r.expr(r.assign(r.svar("s"), r.op(node::kConcat, r.svar("s"), r.str("x"))));
       },
       vm::Fused::assign_concatenation},
      {"while (%i < 3) over lines",
       [](ScriptRun& r) {
         Node* test = r.at(1).op(node::kLess, r.ivar("i"), r.integer(3));
         return r.at(5).while_(test, nullptr);
       },
       vm::Fused::jump_unless_comparison},
      {"switch (%i mod 4)",
       [](ScriptRun& r) {
         return r.switch_(r.op(node::kMod, r.ivar("i"), r.integer(4)), r.seq({r.case_(0), r.case_(1)}));
       },
       vm::Fused::switch_on_operation},
  };
  for (const Row& row : rows) {
    ScriptRun run;
    vm::CompiledScript& script = run.compile(row.build(run));
    const vm::StepCode steps(run.runtime().script_memory(), script, vm::Fusion::on);
    EXPECT_EQ(steps[0].fused, row.first) << row.what;
  }
}

}  // namespace
}  // namespace vm_test
