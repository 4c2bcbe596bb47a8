// The question built-ins run in scripts against a scripted keyboard: their argument checks,
// the field each one opens at the cursor, the answers they take and refuse, and where they
// leave the cursor.
#include "builtins/question_builtins.hpp"

#include <gtest/gtest.h>

#include <string>

#include "builtins/handlers.hpp"
#include "platform/text_screen.hpp"
#include "vm/script_fixture.hpp"

namespace vm_test {
namespace {

using vm::Value;
using vm::ValueKind;

// The field opens at locate(10, 5): cell (9, 4).
constexpr int kFieldColumn = 9;
constexpr int kFieldRow = 4;

struct Asked {
  Outcome outcome;
  std::int32_t error = 0;
  std::int32_t integer_result = 0;
  std::string string_result;
  std::string field;  // the cells from the field's first one, as a row of text (0x00 as '.')
  platform::Cursor cursor;
};

// ".error; locate(10, 5); %r = name(arguments)" (or $r for qespath), run with keys.
Asked ask(std::string_view name, const std::vector<std::int32_t>& numbers, const std::string& keys,
          const char* init = nullptr) {
  ScriptRun run({.keys = keys});
  std::vector<Node*> arguments;
  if (init) arguments.push_back(run.str(init));
  for (const std::int32_t n : numbers) arguments.push_back(run.integer(n));
  Node* question = nullptr;
  switch (arguments.size()) {
    case 1:
      question = run.call(name, {arguments[0]});
      break;
    default:
      question = run.call(name, {arguments[0], arguments[1]});
      break;
  }
  Node* target = init ? run.svar("r") : run.ivar("r");
  Asked asked;
  asked.outcome = run.run(
      run.seq({run.expr(run.sysvar("error")), run.expr(run.call("locate", {run.integer(10), run.integer(5)})),
               run.expr(run.assign(target, question))}));
  if (!asked.outcome.reached_end) return asked;
  asked.error = run.cells().status();
  if (init) {
    asked.string_result = run.cells().cell_of(Value::reference(ValueKind::string_variable, 0)).text;
  } else {
    asked.integer_result = run.cells().cell_of(Value::reference(ValueKind::integer_variable, 1)).integer;
  }
  const auto& screen = run.machine().machine().screen();
  for (int x = kFieldColumn; x < platform::kScreenColumns; ++x) {
    const auto code = screen.code_at(x, kFieldRow);
    asked.field += code.first == 0 ? '.' : static_cast<char>(code.first);
  }
  asked.field.erase(asked.field.find_last_not_of(' ') + 1);
  asked.cursor = screen.cursor();
  return asked;
}

struct AnswerCase {
  const char* name;
  const char* builtin;
  std::vector<std::int32_t> numbers;
  const char* init;  // qespath's first argument
  std::string keys;
  std::int32_t result;
  const char* string_result;
  std::string field;
  int cursor_column;
  bool bell;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class QuestionAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(QuestionAnswers, TakesOnlyAValidAnswer) {
  const AnswerCase& c = GetParam();
  const Asked asked = ask(c.builtin, c.numbers, c.keys, c.init);
  ASSERT_TRUE(asked.outcome.reached_end) << asked.outcome.status << " " << asked.outcome.host_message;
  EXPECT_EQ(asked.error, 0);
  if (c.init) {
    EXPECT_EQ(asked.string_result, c.string_result);
  } else {
    EXPECT_EQ(asked.integer_result, c.result);
  }
  EXPECT_EQ(asked.field, c.field);
  EXPECT_EQ(asked.cursor.x, c.cursor_column);
  EXPECT_EQ(asked.cursor.y, kFieldRow);
  EXPECT_TRUE(asked.cursor.visible);
  EXPECT_EQ(asked.outcome.console.find('\x07') != std::string::npos, c.bell) << asked.outcome.console;
}

// Fields of one cell: the cursor goes back to the field. qespath and qessel leave it where
// the field put it: after the text in bracket mode, on the cell of the field's cursor in plain
// mode. A field that is offered again starts from the refused answer, its cursor at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuestionAnswers,
    ::testing::Values(
        AnswerCase{"yorn_default_yes", "qesyorn", {1}, nullptr, "{Enter}", 1, "", "Y", 9, false},
        AnswerCase{"yorn_default_no", "qesyorn", {2}, nullptr, "{Enter}", 2, "", "N", 9, false},
        AnswerCase{
            "yorn_blank_refused_then_n", "qesyorn", {0}, nullptr, "{Enter}n{Enter}", 2, "", "n", 9, false},
        AnswerCase{
            "yorn_other_letter_refused", "qesyorn", {1}, nullptr, "x{Enter}y{Enter}", 1, "", "y", 9, false},
        AnswerCase{"yorn_full_width_rings", "qesyorn", {1}, nullptr, "あ{Enter}", 1, "", "Y", 9, true},
        AnswerCase{"yorn_down_is_no_setup_switch",
                   "qesyorn",
                   {2},
                   nullptr,
                   "{Down}{Up}{Enter}",
                   2,
                   "",
                   "N",
                   9,
                   false},
        AnswerCase{"yorn_emptied_field_refused",
                   "qesyorn",
                   {1},
                   nullptr,
                   "{Del}{Enter}N{Enter}",
                   2,
                   "",
                   "N",
                   9,
                   false},
        AnswerCase{"ari_abort", "qesari", {1}, nullptr, "{Enter}", 1, "", "A", 9, false},
        AnswerCase{"ari_retry_typed", "qesari", {3}, nullptr, "r{Enter}", 2, "", "r", 9, false},
        AnswerCase{"ari_ignore_default", "qesari", {3}, nullptr, "{Enter}", 3, "", "I", 9, false},
        AnswerCase{
            "ari_blank_then_i", "qesari", {0}, nullptr, "{Enter}y{Enter}i{Enter}", 3, "", "i", 9, false},
        AnswerCase{"drive_empty_refused",
                   "qesdrive",
                   {4, 0},
                   nullptr,
                   "{Enter}e{Enter}c{Enter}",
                   3,
                   "",
                   "c",
                   9,
                   false},
        AnswerCase{"drive_at_sign_is_zero", "qesdrive", {4, 0}, nullptr, "@{Enter}", 0, "", "@", 9, false},
        AnswerCase{"drive_default", "qesdrive", {4, 2}, nullptr, "{Enter}", 2, "", "B", 9, false},
        AnswerCase{"drive_last_of_26", "qesdrive", {26, 26}, nullptr, "{Enter}", 26, "", "Z", 9, false},
        AnswerCase{
            "drive_lower_case_max", "qesdrive", {4, 1}, nullptr, "`{Enter}d{Enter}", 4, "", "d", 9, false},
        AnswerCase{
            "path_unchanged", "qespath", {8}, "A:\\APP", "{Enter}", 0, "A:\\APP", "[A:\\APP__]", 16, false},
        AnswerCase{
            "path_cut_to_width", "qespath", {4}, "ABCDEFGHIJ", "{Enter}", 0, "ABCD", "[ABCD]", 13, false},
        AnswerCase{
            "path_full_field_rings", "qespath", {4}, "ABCD", "E{Enter}", 0, "ABCD", "[ABCD]", 13, true},
        AnswerCase{"path_lead_byte_dropped",
                   "qespath",
                   {4},
                   "ABC\x82\xa0",
                   "{Enter}",
                   0,
                   "ABC",
                   "[ABC_]",
                   13,
                   false},
        AnswerCase{"path_emptied",
                   "qespath",
                   {8},
                   "A:\\APP",
                   "{BS}{BS}{BS}{BS}{BS}{BS}{Enter}",
                   0,
                   "",
                   "[________]",
                   10,
                   false},
        AnswerCase{"path_edited",
                   "qespath",
                   {8},
                   "A:\\APP",
                   "{Left}{Left}{BS}X{Enter}",
                   0,
                   "A:\\XPP",
                   "[A:\\XPP__]",
                   14,
                   false},
        AnswerCase{"path_width_one", "qespath", {1}, "", "x{Enter}", 0, "x", "[x]", 10, false},
        AnswerCase{"path_width_64",
                   "qespath",
                   {64},
                   "C:\\",
                   "{Enter}",
                   0,
                   "C:\\",
                   "[C:\\" + std::string(61, '_') + "]",
                   13,
                   false},
        AnswerCase{"sel_two_digits",
                   "qessel",
                   {12, 3},
                   nullptr,
                   "13{Enter}0{Del}{Enter}12{Enter}",
                   12,
                   "",
                   "12",
                   10,
                   false},
        AnswerCase{"sel_default", "qessel", {12, 3}, nullptr, "{Enter}", 3, "", "3.", 9, false},
        AnswerCase{
            "sel_one_digit_field", "qessel", {9, 9}, nullptr, "10{Enter}3{Enter}", 3, "", "3", 9, false},
        AnswerCase{"sel_three_digits", "qessel", {100, 100}, nullptr, "{Enter}", 100, "", "100", 9, false},
        AnswerCase{"sel_negative_refused",
                   "qessel",
                   {50, 7},
                   nullptr,
                   "-7{Enter}{Del}{Del}5{Enter}",
                   5,
                   "",
                   "5.",
                   10,
                   false},
        AnswerCase{"sel_leading_blank", "qessel", {50, 7}, nullptr, " 8{Enter}", 8, "", " 8", 10, false}),
    [](const ::testing::TestParamInfo<AnswerCase>& row) { return std::string(row.param.name); });

TEST(QuestionField, OneCellFieldIsDrawnAtTheSavedCursorAndTheCursorGoesBack) {
  const Asked asked = ask("qesyorn", {1}, "{Enter}");
  ASSERT_TRUE(asked.outcome.reached_end);
  // locate, cursor_save, then field_draw: hide, restore, the cell, restore, show; after
  // Return the cursor is restored once more.
  EXPECT_EQ(asked.outcome.console, "\x1b[5;10H\x1b[s\x1b[>5h\x1b[uY\x1b[u\x1b[>5l\x1b[u");
}

TEST(QuestionField, BracketFieldStepsOverTheBracketAndToTheCursor) {
  const Asked asked = ask("qespath", {5}, "{Enter}", "AB");
  ASSERT_TRUE(asked.outcome.reached_end);
  EXPECT_EQ(asked.outcome.console, "\x1b[5;10H\x1b[s\x1b[>5h\x1b[u[AB___]\x1b[u[\x0c\x0c\x1b[>5l");
}

struct RefusalCase {
  const char* name;
  const char* builtin;
  std::vector<std::int32_t> numbers;
  const char* init;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class QuestionRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(QuestionRefusals, ArgumentOutOfRangeShowsNothing) {
  const RefusalCase& c = GetParam();
  // No keys: a built-in that waited for one would end the run.
  const Asked asked = ask(c.builtin, c.numbers, "", c.init);
  ASSERT_TRUE(asked.outcome.reached_end) << asked.outcome.status;
  EXPECT_EQ(asked.error, builtins::kStatusBadArgument);
  if (c.init) {
    EXPECT_EQ(asked.string_result, "");
  } else {
    EXPECT_EQ(asked.integer_result, -1);
  }
  EXPECT_EQ(asked.outcome.console, "\x1b[5;10H");
  EXPECT_EQ(asked.field, "");
  EXPECT_EQ(asked.cursor.x, kFieldColumn);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuestionRefusals,
                         ::testing::Values(RefusalCase{"yorn_3", "qesyorn", {3}, nullptr},
                                           RefusalCase{"yorn_minus_1", "qesyorn", {-1}, nullptr},
                                           // 65537 saturates to 32767 on the way in; it does not wrap to 1.
                                           RefusalCase{"yorn_saturated", "qesyorn", {65537}, nullptr},
                                           RefusalCase{"ari_4", "qesari", {4}, nullptr},
                                           RefusalCase{"ari_minus_1", "qesari", {-1}, nullptr},
                                           RefusalCase{"drive_max_0", "qesdrive", {0, 0}, nullptr},
                                           RefusalCase{"drive_max_27", "qesdrive", {27, 1}, nullptr},
                                           RefusalCase{"drive_def_beyond_max", "qesdrive", {4, 5}, nullptr},
                                           RefusalCase{"drive_def_minus_1", "qesdrive", {4, -1}, nullptr},
                                           RefusalCase{"path_width_0", "qespath", {0}, "A:\\"},
                                           RefusalCase{"path_width_65", "qespath", {65}, "A:\\"},
                                           RefusalCase{"sel_max_0", "qessel", {0, 1}, nullptr},
                                           RefusalCase{"sel_max_101", "qessel", {101, 1}, nullptr},
                                           RefusalCase{"sel_def_0", "qessel", {12, 0}, nullptr},
                                           RefusalCase{"sel_def_beyond_max", "qessel", {12, 13}, nullptr}),
                         [](const ::testing::TestParamInfo<RefusalCase>& row) {
                           return std::string(row.param.name);
                         });

TEST(QuestionKinds, AStringForANumberOrANumberForTheTextStopsTheScript) {
  {
    ScriptRun run;
    EXPECT_EQ(run.fault(run.expr(run.call("qesyorn", {run.str("1")}))), error_line(1, "Type mismatch"));
  }
  {
    ScriptRun run;
    EXPECT_EQ(run.fault(run.expr(run.call("qesdrive", {run.integer(4), run.str("1")}))),
              error_line(1, "Type mismatch"));
  }
  ScriptRun run;
  EXPECT_EQ(run.fault(run.expr(run.call("qespath", {run.integer(1), run.integer(8)}))),
            error_line(1, "Type mismatch"));
}

TEST(QuestionKinds, CtrlCAtAFieldEndsTheProgram) {
  ScriptRun run({.keys = "{CtrlC}"});
  const Outcome outcome = run.run(run.expr(run.call("qesyorn", {run.integer(0)})));
  EXPECT_FALSE(outcome.reached_end);
  EXPECT_EQ(outcome.status, 1);
}

TEST(QuestionChoice, ReadingTheFieldAsANumber) {
  const struct {
    const char* field;
    int value;
  } rows[] = {
      {"12", 12}, {"  7", 7}, {"+7", 7}, {"-7", -7}, {"007", 7}, {"7 ", 0},  {"+ 7", 0}, {"1a", 0},
      {"", 0},    {"   ", 0}, {"+", 0},  {"x", 0},   {"++7", 0}, {"-+7", 0}, {"+-7", 0},
  };
  for (const auto& row : rows)
    EXPECT_EQ(builtins::read_choice(row.field), row.value) << '"' << row.field << '"';
}

}  // namespace
}  // namespace vm_test
