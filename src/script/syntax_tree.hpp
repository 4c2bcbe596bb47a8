// The syntax tree: one node per reduced grammar rule that builds something. The parser builds
// it, the code generator walks it once and releases it as it goes.
//
// A node carries its kind and the error position at the moment it was built (file index and
// line), a value (integer constant, case constant or built-in number) or a text (names,
// strings), and up to two children. Which children are present is said by two bits of the
// line word: left_present (bit 14) and right_present (bit 15); the code generator tells left
// from right only by these bits. Nodes and their texts live in the program's script memory.
#pragma once

#include <cstdint>
#include <string_view>

namespace frame {
class Runtime;
}

namespace script {

// Node kinds. Operator nodes use the operator's token number; the others share the numbers
// of the value kinds and opcodes.
namespace node {
constexpr int kNot = 33;  // "!" e: (e, -)
constexpr int kTimes = 42;
constexpr int kPlus = 43;
constexpr int kMinus = 45;  // also unary minus: (integer 0, e)
constexpr int kDivide = 47;
constexpr int kLess = 60;
constexpr int kAssign = 61;
constexpr int kGreater = 62;
constexpr int kInt = 259;              // value: the constant
constexpr int kStr = 260;              // text: the unescaped string
constexpr int kStringVariable = 261;   // text: the name
constexpr int kIntegerVariable = 262;  // text: the name
constexpr int kSystemVariable = 263;   // text: "." and the name
constexpr int kSeq = 270;              // (earlier statements, the statement); either may be absent
constexpr int kExpr = 271;             // (expression, -)
constexpr int kLabel = 272;            // text: the label name
constexpr int kCall = 273;             // value: the built-in number; (first argument, -) or none
constexpr int kArg = 274;              // (argument, next argument or -)
constexpr int kIf = 275;               // (condition, branches)
constexpr int kBranches = 276;         // (then or -, else or -)
constexpr int kDo = 277;               // (body, condition)
constexpr int kWhile = 278;            // (condition, body)
constexpr int kGoto = 279;             // text: the label name
constexpr int kBreak = 280;
constexpr int kSwitch = 281;  // (expression, body)
constexpr int kCase = 282;    // value: the case constant
constexpr int kDefault = 283;
constexpr int kOr = 284;
constexpr int kAnd = 285;
constexpr int kNotEqual = 286;
constexpr int kGreaterEqual = 287;
constexpr int kLessEqual = 288;
constexpr int kEqual = 289;
constexpr int kConcat = 290;  // "~"
constexpr int kMod = 291;
}  // namespace node

constexpr std::uint16_t kKindBits = 0x03FF;
constexpr int kFileIndexShift = 10;
constexpr std::uint16_t kLineBits = 0x3FFF;
constexpr std::uint16_t kLeftPresent = 0x4000;
constexpr std::uint16_t kRightPresent = 0x8000;

struct Node {
  std::uint16_t kind_word = 0;  // bits 0-9 kind, bits 10-15 file index
  std::uint16_t line_word = 0;  // bits 0-13 line, bit 14 left present, bit 15 right present
  std::int32_t value = 0;       // integer constant, case constant, built-in number; 0 otherwise
  char* text = nullptr;         // text owned by the node (names and strings), or null
  Node* first = nullptr;        // the left child when present, else the right child
  Node* second = nullptr;       // the right child when both are present

  int kind() const { return kind_word & kKindBits; }
  int file_index() const { return kind_word >> kFileIndexShift; }
  int line() const { return line_word & kLineBits; }
  bool has_left() const { return (line_word & kLeftPresent) != 0; }
  bool has_right() const { return (line_word & kRightPresent) != 0; }
  Node* left() const { return has_left() ? first : nullptr; }
  Node* right() const { return has_right() ? (has_left() ? second : first) : nullptr; }
};

// A node with every field zero, and a zero-terminated copy of text, from the program's script
// memory; running out of it ends the run with cannot_allocate_memory.
Node* new_node(frame::Runtime& runtime);
char* new_text(frame::Runtime& runtime, std::string_view text);
// Gives back a text that new_text made and no node owns; a null text is nothing to give.
void release_text(frame::Runtime& runtime, char* text);
// Gives one node back with the text it owns; its children are left alone.
void release_node(frame::Runtime& runtime, Node* node);
// Gives back a whole tree, children first; a null tree is nothing to release.
void release_tree(frame::Runtime& runtime, Node* root);

}  // namespace script
