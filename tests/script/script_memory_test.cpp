#include "frame/script_memory.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "front_end.hpp"
#include "vm/code_generator.hpp"

namespace script {
namespace {

using frame::ScriptMemory;

TEST(ScriptMemory, PiecesComeInOrderAndTheStretchStartsOverWhenAllAreBack) {
  ScriptMemory memory;
  std::vector<std::byte*> pieces;
  for (std::size_t bytes : {1, 8, 9, 0, 100000, 3})
    pieces.push_back(static_cast<std::byte*>(memory.allocate(bytes)));
  const std::ptrdiff_t expected_steps[] = {8, 8, 16, 8, 100000};
  for (std::size_t k = 1; k < pieces.size(); ++k)
    EXPECT_EQ(pieces[k] - pieces[k - 1], expected_steps[k - 1]) << k;
  EXPECT_EQ(memory.live(), pieces.size());

  for (std::size_t k = 0; k + 1 < pieces.size(); ++k) memory.release(pieces[k], 1);
  void* extra = memory.allocate(1);
  EXPECT_EQ(extra, pieces.back() + 8);  // one piece is still out: nothing is reused
  memory.release(pieces.back(), 3);
  memory.release(nullptr, 1);
  EXPECT_EQ(memory.live(), 1u);
  memory.release(extra, 1);
  EXPECT_EQ(memory.allocate(1), pieces[0]);
}

TEST(ScriptMemory, RewindGivesBackEverythingSinceTheMark) {
  ScriptMemory memory;
  void* before = memory.allocate(16);
  const ScriptMemory::Mark mark = memory.mark();
  void* first_after = memory.allocate(24);
  for (int k = 0; k < 5000; ++k) memory.allocate(40);
  memory.release(first_after, 24);  // given back on its own, and again by the rewind
  memory.rewind(mark);
  EXPECT_EQ(memory.live(), 1u);
  EXPECT_EQ(memory.allocate(24), first_after);
  memory.rewind(ScriptMemory::Mark{});
  EXPECT_EQ(memory.live(), 0u);
  EXPECT_EQ(memory.allocate(8), before);
}

TEST(ScriptMemory, RefusesWhatTheStretchCannotHold) {
  ScriptMemory memory;
  EXPECT_EQ(memory.allocate(ScriptMemory::kReservedBytes + 1), nullptr);
  EXPECT_EQ(memory.allocate(SIZE_MAX), nullptr);
  void* most = memory.allocate(ScriptMemory::kReservedBytes - ScriptMemory::kAlignment);
  ASSERT_NE(most, nullptr);
  EXPECT_NE(memory.allocate(ScriptMemory::kAlignment), nullptr);
  EXPECT_EQ(memory.allocate(1), nullptr);
  EXPECT_EQ(memory.live(), 2u);
}

TEST(ScriptMemory, CompilingGivesTheWholeTreeBackAndTheNextTreeLandsWhereItWas) {
  testing::FrontEnd front;
  const std::string script = "$a = \"x\" ~ $b\n.title = \"T\"\nif (%i < 3) goto done\ndone:\nprint(1)\n";
  front.write("INST.SUP", script);
  Node* tree = parse_script(front.runtime(), front.open());
  ASSERT_GT(front.runtime().script_memory().live(), 0u);
  const Node* first = tree;
  std::vector<std::uint8_t> code(vm::kMaxCodeBytes);
  vm::compile_script(front.runtime(), tree, code);
  EXPECT_EQ(front.runtime().script_memory().live(), 0u);

  Node* second = parse_script(front.runtime(), front.open());
  EXPECT_EQ(second, first);
  release_tree(front.runtime(), second);
  EXPECT_EQ(front.runtime().script_memory().live(), 0u);
}

TEST(ScriptMemory, AParseThatFailsGivesBackWhatItTook) {
  const char* failing[] = {
      "$a = \"x\" ~\n",           // a syntax error with texts and nodes on the stacks
      "$a = nosuch(\"y\", 1)\n",  // a call of no built-in
      "$a = \"unterminated\n",
  };
  for (const char* script : failing) {
    testing::FrontEnd front;
    front.failure(script);
    EXPECT_EQ(front.runtime().script_memory().live(), 0u) << script;
  }
}

}  // namespace
}  // namespace script
