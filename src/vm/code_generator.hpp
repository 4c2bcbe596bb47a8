// The code generator: one recursive walk over the syntax tree that writes word-code
// (opcodes.hpp) into the code buffer, then a fix-up pass that turns the label numbers in jump
// operands into code offsets.
//
// The walk consumes the tree: every node and its text is released once it has been compiled,
// and what a fault leaves of it is released as the run ends.
// Operands are generated left first, so the right operand is on top of the value stack when
// its operator runs; a call pushes its arguments left to right. The names met on the way are
// numbered (names.hpp) and become the cells of the run.
//
// Every failure ends the run through fatal_error at the file and line of the node being
// compiled (during fix-up: of the instruction being resolved).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script/syntax_tree.hpp"
#include "vm/names.hpp"
#include "vm/values.hpp"

namespace frame {
class Runtime;
}

namespace vm {

constexpr std::size_t kMaxCodeBytes = 65500;
constexpr std::size_t kMaxJumpLabels = 2048;
constexpr int kMaxTreeDepth = 2500;
constexpr std::size_t kMaxOpenSwitches = 4;

// What a compilation leaves for the run: the code (at the start of the buffer given, ending
// with OP_END), the string literals that OP_PUSHSTR names by their number, and the cells.
// The literals and the cells are heap blocks of the program, which must outlive this.
struct CompiledScript {
  std::span<const std::uint8_t> code;
  std::vector<OwnedValue> literals;  // of kind string
  Cells cells;
};

// What the code generator can tell an observer, for tools that list or check compiled code.
// A normal run has none; the observer never changes the code.
class CompileObserver {
 public:
  virtual ~CompileObserver() = default;
  // A variable or label name met while compiling, with its number in the table of its use
  // (heard at every meeting, not only the first).
  virtual void name_numbered(NameUse, std::uint16_t, std::string_view) {}
  // A user label (by number) defined at a code offset.
  virtual void label_defined(std::uint16_t, std::size_t) {}
  // Fix-up gave the instruction at a code offset the target of the label number it held.
  virtual void target_resolved(std::size_t, std::uint16_t) {}
  // The walk is done: the number of jump labels it took.
  virtual void jump_labels_taken(std::size_t) {}
};

// Compiles the tree under root (null: the empty program) into buffer and releases the tree.
// At most 65500 bytes of the buffer are used.
CompiledScript compile_script(frame::Runtime& runtime, script::Node* root, std::span<std::uint8_t> buffer,
                              CompileObserver* observer = nullptr);

}  // namespace vm
