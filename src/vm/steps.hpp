// The machine's working form of the word-code: one step for every instruction the code can
// reach, decoded once before the run, with targets as step numbers.
//
// The word-code stays exactly what the code generator wrote; steps are the machine's own.
// Every offset a jump can reach gets a step of its own, so a target inside another
// instruction, or past the end of the code, behaves as it does in the word-code.
//
// Where a run of instructions has one of the common shapes below, its first step also carries
// a fused form that does the whole run at once, reading integers and texts straight from their
// cells or constants instead of through the stack:
//
//   push_operation         SRC SRC OP                                    -> a OP b
//   jump_unless_operation  SRC SRC OP OP_JZ                              to target when a OP b is 0
//   jump_if_operation      SRC SRC OP OP_JNZ                             to target when it is not
//   jump_unless_comparison SRC SRC CMP OP_JZ                             to target when a CMP b fails
//   jump_if_comparison     SRC SRC CMP OP_JNZ                            to target when it holds
//   switch_on_operation    SRC SRC OP OP_SWITCH                          opens a switch on a OP b
//   assign_operation       OP_PUSHIVAR x SRC SRC OP OP_ASSIGN OP_POP     x = a OP b
//   assign_sum             OP_PUSHIVAR x SRC SRC OP_ADD OP_ASSIGN OP_POP x = a + b
//   assign_integer         OP_PUSHIVAR x SRC OP_ASSIGN OP_POP            x = a
//   jump_unless_integer    SRC OP_JZ                                     to target when a is 0
//   jump_if_integer        SRC OP_JNZ                                    to target when it is not
//   assign_concatenation   OP_PUSHSVAR s TXT TXT OP_CAT OP_ASSIGN OP_POP s = a ~ b
//   assign_text            OP_PUSHSVAR s TXT OP_ASSIGN OP_POP            s = a
//   case_chain             OP_CASE ... OP_CASE                           the tests of a switch
//
// SRC is OP_PUSHINT or OP_PUSHIVAR, TXT is OP_PUSHSTR or OP_PUSHSVAR, OP one of the arithmetic,
// logical and comparison operators and CMP one of the comparisons; every variable and literal
// number in the run must exist. The operand kinds are then known before the run, and no type
// rule can fail.
//
// A case chain is the run of case tests that a switch goes through before any of them has
// matched, each failing test going on to the next; it finds the first test that matches, or
// goes where the last one would.
//
// A fused form that always goes on to an OP_JUMP (a loop going back, a break) takes the jump
// along; an assignment statement (the shapes that leave the stack as they found it) takes along
// the OP_ENDSWITCH it goes on to, and the OP_JUMP behind that. An integer statement whose next
// step is then a fused comparison jump (the test of a loop) does that test too, and a switch
// the case chain it goes to: the step is then joined.
//
// A fused form never ends the run: where one of its instructions would fail (a division by 0,
// a text over 255 bytes, a switch too many, a stack too full), or a case chain is met after a
// test has matched, the machine runs the first step as its plain instruction instead and goes on
// from there step by step, so that every fault happens at its own instruction and position.
// When no fault comes, the positions of the instructions behind the first cannot be seen: the
// step that follows makes its own position the error position before it can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "frame/error_position.hpp"
#include "frame/script_memory.hpp"
#include "vm/code_generator.hpp"
#include "vm/opcodes.hpp"
#include "vm/values.hpp"

namespace vm {

// What a step is beyond an instruction to run.
enum class StepKind : std::uint8_t {
  instruction,
  end,               // OP_END: the run is over
  undefined_opcode,  // a header naming no opcode, or operands running off the end of the code
  past_the_end,      // an offset where not even a header fits, with the position of the
                     // instruction that goes there (the position the run holds on arriving)
  nothing_to_run,    // code too short for one header: the run ends before any position is set
};

enum class Fused : std::uint8_t {
  none,
  push_operation,
  jump_unless_operation,
  jump_if_operation,
  jump_unless_comparison,
  jump_if_comparison,
  switch_on_operation,
  assign_operation,
  assign_sum,
  assign_integer,
  jump_unless_integer,
  jump_if_integer,
  assign_concatenation,
  assign_text,
  case_chain,
};

enum class Fusion { on, off };

// A comparison as the set of orders of its operands that it accepts.
enum Order : std::uint8_t { kLess = 1, kEqual = 2, kGreater = 4 };
constexpr std::uint8_t order_of(std::int32_t left, std::int32_t right) {
  return static_cast<std::uint8_t>((left < right ? kLess : 0) | (left == right ? kEqual : 0) |
                                   (left > right ? kGreater : 0));
}

// Where the integer shapes read: a cell's integer or a step's constant. (They write the cell
// of their first step's variable.)
struct IntegerOperands {
  const std::int32_t* left;
  const std::int32_t* right;
};
// Where the text shapes read: a string cell, or a literal's text.
struct TextOperands {
  char* const* left;
  char* const* right;
};

// One case test of a chain: the constant and the step to go to when it matches.
struct CaseTest {
  std::int32_t value;
  std::uint32_t match;
};
struct CaseChain {
  const CaseTest* tests;
};

// Small, as there is one for every instruction: the fields the machine reads on every step
// first.
struct Step {
  StepKind kind = StepKind::instruction;
  Fused fused = Fused::none;  // the fused form; Fused::none when there is none
  std::uint8_t covers = 1;    // the instructions the fused form stands for
  std::uint8_t peak = 0;      // the most entries they would have pushed onto the stack at once
  frame::ErrorPosition position;
  Opcode opcode = Opcode::op_end;
  Opcode operation = Opcode::op_end;  // OP in the shapes above
  // OP_PUSHSVAR, OP_PUSHIVAR: the variable (for a fused statement, the one assigned);
  // OP_CALL: the built-in.
  std::uint16_t word = 0;
  std::uint8_t accepted_orders = 0;  // CMP in the shapes above, as a set of Order
  bool backward : 1 = false;         // OP_CASE: the target stands at or before the test
  bool joined : 1 = false;           // fused: goes on with the fused form of the step it goes to
  bool closes_switch : 1 = false;    // fused: closes a switch after its statement
  bool divides : 1 = false;          // fused: OP is OP_DIV or OP_MOD, which fail on a right operand of 0
  std::int32_t value = 0;            // OP_PUSHINT and OP_CASE: the constant; OP_PUSHSTR: the literal number
  std::uint32_t next = 0;            // the step of the instruction behind this one
  // The step a jump, switch or case test goes to; for a fused form that ends with a jump or a
  // switch, that one's target (its first step, a push, has none of its own).
  std::uint32_t target = 0;
  std::uint32_t after = 0;  // fused: the step behind the last instruction it stands for
  union {
    IntegerOperands integers{};
    TextOperands texts;
    CaseChain chain;  // as many tests as the fused form covers
  };
};
static_assert(sizeof(Step) == 48);

// The steps of script's code, step 0 at offset 0. The fused forms point into script's cells
// and literals and into the steps themselves, so the result is valid while script's cells and
// literals are, and must not be copied (moving it keeps the steps where they are).
class StepCode {
 public:
  // The steps live in memory, where the syntax tree was.
  StepCode(frame::ScriptMemory& memory, CompiledScript& script, Fusion fusion);
  StepCode(const StepCode&) = delete;
  StepCode& operator=(const StepCode&) = delete;
  StepCode(StepCode&&) = default;

  const Step& operator[](std::uint32_t number) const { return steps_[number]; }
  std::size_t size() const { return steps_.size(); }

 private:
  // The step at offset, decoding the instructions from there on where it is new; from is the
  // position of the instruction that goes there.
  std::uint32_t step_at(std::size_t offset, frame::ErrorPosition from);
  std::optional<std::uint32_t> known_step(std::size_t offset) const;
  // Fills step, a new one, with the instruction at offset.
  void decode(std::size_t offset, Step& step) const;
  // Fusion: the shape that the instructions from first on have, if any, becomes first's fused
  // form, one family of shapes at a time.
  class Run;
  void fuse(std::uint32_t first);
  bool fuse_integer_statement(const Run& run);
  bool fuse_text_statement(const Run& run);
  void fuse_integer_expression(const Run& run);
  void make_fused(const Run& run, Fused fused, std::size_t covers, std::uint8_t peak);
  void set_fused(Step& head, const Step& last, Fused fused, std::size_t covers, std::uint8_t peak);
  bool plain_behind(const Step& head, Opcode wanted) const;
  void take_jump_behind(Step& head) const;
  void chain_cases(std::uint32_t first);
  void join(Step& step);

  CompiledScript& script_;
  std::vector<Step, frame::ScriptMemoryAllocator<Step>> steps_;
  std::vector<std::vector<CaseTest>> chains_;  // the tests of every case chain
  // While decoding: the offsets of the main chain's steps (ascending, step i at the i-th), and
  // the steps of the chains that targets start.
  std::vector<std::uint32_t, frame::ScriptMemoryAllocator<std::uint32_t>> main_offsets_;
  std::unordered_map<std::size_t, std::uint32_t> side_steps_;
};

}  // namespace vm
