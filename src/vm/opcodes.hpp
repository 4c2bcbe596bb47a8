// The word-code: the instruction set that the code generator writes, fix-up resolves and the
// machine runs.
//
// An instruction is a 4-byte header of two 16-bit little-endian words, then 0, 2, 4 or 6 bytes
// of operands (16-bit words and 32-bit values, little-endian):
//
//    byte  0         1         2         3          4 ...
//        +---------+---------+---------+---------+--------------+
//        | opcode (bits 0-9)  | line              | operands     |
//        | file index (10-15) | (16 bits)         | by opcode    |
//        +---------+---------+---------+---------+--------------+
//
// The file index and line are those of the syntax node the instruction came from; the machine
// makes them the error position before it runs the instruction.
//
// A target is a 16-bit byte offset from the start of the code, always the last word of its
// instruction. The code generator first writes a label number there (a jump label, or a
// user label number for OP_GOTO); fix-up replaces it with the offset.
//
// The opcode numbers are those of the matching syntax-tree node kinds (and of the tokens of
// the one-character operators and of the value kinds), and must keep these values.
//
//   opcode  name            operands                              size  effect
//   33      OP_NOT          -                                      4    v -> !v
//   42      OP_MUL          -                                      4    l r -> l * r
//   43      OP_ADD          -                                      4    l r -> l + r
//   45      OP_SUB          -                                      4    l r -> l - r
//   47      OP_DIV          -                                      4    l r -> l / r
//   60      OP_LT           -                                      4    l r -> l < r
//   61      OP_ASSIGN       -                                      4    var v -> v (var := v)
//   62      OP_GT           -                                      4    l r -> l > r
//   257     OP_END          -                                      4    stops the run
//   259     OP_PUSHINT      i32 constant                           8    -> constant
//   260     OP_PUSHSTR      u32 literal number                     8    -> copy of the literal
//   261     OP_PUSHSVAR     u16 string variable                    6    -> reference
//   262     OP_PUSHIVAR     u16 integer variable                   6    -> reference
//   269     OP_JUMP         u16 target                             6    goes to target
//   271     OP_POP          -                                      4    v ->
//   273     OP_CALL         u16 built-in number                    6    arguments -> result
//   275     OP_JZ           u16 target                             6    v -> ; to target if 0
//   277     OP_JNZ          u16 target                             6    v -> ; to target if not 0
//   279     OP_GOTO         u16 target                             6    leaves every open switch
//   281     OP_SWITCH       u16 target: first case test            6    opens a switch
//   282     OP_CASE         i32 constant, u16 target: next test   10    s -> s; on to the case or target
//   283     OP_ENDSWITCH    -                                      4    s -> ; closes a switch
//   284     OP_OR           -                                      4    l r -> l || r
//   285     OP_AND          -                                      4    l r -> l && r
//   286     OP_NE           -                                      4    l r -> l != r
//   287     OP_GE           -                                      4    l r -> l >= r
//   288     OP_LE           -                                      4    l r -> l <= r
//   289     OP_EQ           -                                      4    l r -> l == r
//   290     OP_CAT          -                                      4    l r -> l ~ r
//   291     OP_MOD          -                                      4    l r -> l mod r
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "script/syntax_tree.hpp"

namespace vm {

enum class Opcode : std::uint16_t {
  op_not = 33,
  op_mul = 42,
  op_add = 43,
  op_sub = 45,
  op_div = 47,
  op_lt = 60,
  op_assign = 61,
  op_gt = 62,
  op_end = 257,
  op_pushint = 259,
  op_pushstr = 260,
  op_pushsvar = 261,
  op_pushivar = 262,
  op_jump = 269,
  op_pop = 271,
  op_call = 273,
  op_jz = 275,
  op_jnz = 277,
  op_goto = 279,
  op_switch = 281,
  op_case = 282,
  op_endswitch = 283,
  op_or = 284,
  op_and = 285,
  op_ne = 286,
  op_ge = 287,
  op_le = 288,
  op_eq = 289,
  op_cat = 290,
  op_mod = 291,
};

// How the operand bytes after the header are laid out.
enum class Operands : std::uint8_t {
  none,         // 4 bytes
  word,         // 6: a variable number or a built-in number
  target,       // 6: a target
  value,        // 8: a 32-bit constant or literal number
  value_target  // 10: a 32-bit case constant, then a target
};

struct OpcodeInfo {
  Opcode opcode;
  std::string_view name;
  Operands operands;
  std::uint8_t size_bytes;

  // Jumps, switches and case tests: the last word names where the instruction may go.
  constexpr bool has_target() const {
    return operands == Operands::target || operands == Operands::value_target;
  }
};

constexpr std::size_t kHeaderBytes = 4;

// Every opcode, in ascending order of its number.
inline constexpr std::array<OpcodeInfo, 30> kOpcodeTable = {{
    {Opcode::op_not, "OP_NOT", Operands::none, 4},
    {Opcode::op_mul, "OP_MUL", Operands::none, 4},
    {Opcode::op_add, "OP_ADD", Operands::none, 4},
    {Opcode::op_sub, "OP_SUB", Operands::none, 4},
    {Opcode::op_div, "OP_DIV", Operands::none, 4},
    {Opcode::op_lt, "OP_LT", Operands::none, 4},
    {Opcode::op_assign, "OP_ASSIGN", Operands::none, 4},
    {Opcode::op_gt, "OP_GT", Operands::none, 4},
    {Opcode::op_end, "OP_END", Operands::none, 4},
    {Opcode::op_pushint, "OP_PUSHINT", Operands::value, 8},
    {Opcode::op_pushstr, "OP_PUSHSTR", Operands::value, 8},
    {Opcode::op_pushsvar, "OP_PUSHSVAR", Operands::word, 6},
    {Opcode::op_pushivar, "OP_PUSHIVAR", Operands::word, 6},
    {Opcode::op_jump, "OP_JUMP", Operands::target, 6},
    {Opcode::op_pop, "OP_POP", Operands::none, 4},
    {Opcode::op_call, "OP_CALL", Operands::word, 6},
    {Opcode::op_jz, "OP_JZ", Operands::target, 6},
    {Opcode::op_jnz, "OP_JNZ", Operands::target, 6},
    {Opcode::op_goto, "OP_GOTO", Operands::target, 6},
    {Opcode::op_switch, "OP_SWITCH", Operands::target, 6},
    {Opcode::op_case, "OP_CASE", Operands::value_target, 10},
    {Opcode::op_endswitch, "OP_ENDSWITCH", Operands::none, 4},
    {Opcode::op_or, "OP_OR", Operands::none, 4},
    {Opcode::op_and, "OP_AND", Operands::none, 4},
    {Opcode::op_ne, "OP_NE", Operands::none, 4},
    {Opcode::op_ge, "OP_GE", Operands::none, 4},
    {Opcode::op_le, "OP_LE", Operands::none, 4},
    {Opcode::op_eq, "OP_EQ", Operands::none, 4},
    {Opcode::op_cat, "OP_CAT", Operands::none, 4},
    {Opcode::op_mod, "OP_MOD", Operands::none, 4},
}};

constexpr std::size_t operand_bytes(Operands operands) {
  switch (operands) {
    case Operands::none:
      return 0;
    case Operands::word:
    case Operands::target:
      return 2;
    case Operands::value:
      return 4;
    case Operands::value_target:
      return 6;
  }
  return 0;
}

// The numbers the header's 10-bit opcode field can hold.
constexpr std::size_t kOpcodeNumbers = 1024;

// The row of kOpcodeTable for every such number, -1 for those that name no opcode, so that
// finding a row is one load, not a search.
inline constexpr std::array<std::int8_t, kOpcodeNumbers> kRowOfOpcode = [] {
  std::array<std::int8_t, kOpcodeNumbers> rows{};
  rows.fill(-1);
  for (std::size_t i = 0; i < kOpcodeTable.size(); ++i)
    rows[static_cast<std::uint16_t>(kOpcodeTable[i].opcode)] = static_cast<std::int8_t>(i);
  return rows;
}();
static_assert(kOpcodeTable.size() <= 127, "row numbers fit the index entries");

// The row of a raw opcode number, or null for a number that is no opcode.
constexpr const OpcodeInfo* find_opcode(std::uint16_t raw) {
  if (raw >= kOpcodeNumbers || kRowOfOpcode[raw] < 0) return nullptr;
  return &kOpcodeTable[static_cast<std::size_t>(kRowOfOpcode[raw])];
}
constexpr const OpcodeInfo& info(Opcode opcode) { return *find_opcode(static_cast<std::uint16_t>(opcode)); }

constexpr bool opcode_table_is_consistent() {
  for (std::size_t i = 0; i < kOpcodeTable.size(); ++i) {
    const OpcodeInfo& row = kOpcodeTable[i];
    if (row.size_bytes != kHeaderBytes + operand_bytes(row.operands)) return false;
    if (i > 0 &&
        static_cast<std::uint16_t>(kOpcodeTable[i - 1].opcode) >= static_cast<std::uint16_t>(row.opcode))
      return false;
  }
  return true;
}
static_assert(opcode_table_is_consistent(), "sizes follow the operands, one row per opcode in order");
static_assert(info(Opcode::op_case).size_bytes == 10 && info(Opcode::op_mod).name == "OP_MOD");

// The shared numbering: opcodes equal the node kinds they are generated from.
static_assert(static_cast<int>(Opcode::op_not) == script::node::kNot);
static_assert(static_cast<int>(Opcode::op_mul) == script::node::kTimes);
static_assert(static_cast<int>(Opcode::op_add) == script::node::kPlus);
static_assert(static_cast<int>(Opcode::op_sub) == script::node::kMinus);
static_assert(static_cast<int>(Opcode::op_div) == script::node::kDivide);
static_assert(static_cast<int>(Opcode::op_lt) == script::node::kLess);
static_assert(static_cast<int>(Opcode::op_assign) == script::node::kAssign);
static_assert(static_cast<int>(Opcode::op_gt) == script::node::kGreater);
static_assert(static_cast<int>(Opcode::op_pushint) == script::node::kInt);
static_assert(static_cast<int>(Opcode::op_pushstr) == script::node::kStr);
static_assert(static_cast<int>(Opcode::op_pushsvar) == script::node::kStringVariable);
static_assert(static_cast<int>(Opcode::op_pushivar) == script::node::kIntegerVariable);
static_assert(static_cast<int>(Opcode::op_pop) == script::node::kExpr);
static_assert(static_cast<int>(Opcode::op_call) == script::node::kCall);
static_assert(static_cast<int>(Opcode::op_jz) == script::node::kIf);
static_assert(static_cast<int>(Opcode::op_jnz) == script::node::kDo);
static_assert(static_cast<int>(Opcode::op_goto) == script::node::kGoto);
static_assert(static_cast<int>(Opcode::op_switch) == script::node::kSwitch);
static_assert(static_cast<int>(Opcode::op_case) == script::node::kCase);
static_assert(static_cast<int>(Opcode::op_endswitch) == script::node::kDefault);
static_assert(static_cast<int>(Opcode::op_or) == script::node::kOr);
static_assert(static_cast<int>(Opcode::op_and) == script::node::kAnd);
static_assert(static_cast<int>(Opcode::op_ne) == script::node::kNotEqual);
static_assert(static_cast<int>(Opcode::op_ge) == script::node::kGreaterEqual);
static_assert(static_cast<int>(Opcode::op_le) == script::node::kLessEqual);
static_assert(static_cast<int>(Opcode::op_eq) == script::node::kEqual);
static_assert(static_cast<int>(Opcode::op_cat) == script::node::kConcat);
static_assert(static_cast<int>(Opcode::op_mod) == script::node::kMod);

// Little-endian access to the code bytes; the caller keeps offsets inside the span.
constexpr std::uint16_t read_word(std::span<const std::uint8_t> code, std::size_t offset) {
  return static_cast<std::uint16_t>(code[offset] | (code[offset + 1] << 8));
}
constexpr std::uint32_t read_value(std::span<const std::uint8_t> code, std::size_t offset) {
  return static_cast<std::uint32_t>(read_word(code, offset)) |
         (static_cast<std::uint32_t>(read_word(code, offset + 2)) << 16);
}
constexpr void write_word(std::span<std::uint8_t> code, std::size_t offset, std::uint16_t word) {
  code[offset] = static_cast<std::uint8_t>(word & 0xFF);
  code[offset + 1] = static_cast<std::uint8_t>(word >> 8);
}
constexpr void write_value(std::span<std::uint8_t> code, std::size_t offset, std::uint32_t value) {
  write_word(code, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  write_word(code, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// The two header words.
struct InstructionHeader {
  static constexpr std::uint16_t kOpcodeBits = 0x03FF;
  static constexpr int kFileIndexShift = 10;

  std::uint16_t code_word = 0;  // opcode and file index
  std::uint16_t line = 0;

  static constexpr InstructionHeader make(std::uint16_t opcode, int file_index, int line) {
    return {static_cast<std::uint16_t>((opcode & kOpcodeBits) | (file_index << kFileIndexShift)),
            static_cast<std::uint16_t>(line)};
  }
  static constexpr InstructionHeader read(std::span<const std::uint8_t> code, std::size_t offset) {
    return {read_word(code, offset), read_word(code, offset + 2)};
  }
  constexpr std::uint16_t opcode() const { return code_word & kOpcodeBits; }
  constexpr int file_index() const { return code_word >> kFileIndexShift; }
};
static_assert(InstructionHeader::kOpcodeBits + 1 == kOpcodeNumbers);

}  // namespace vm
