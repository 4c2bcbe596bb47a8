#include "script/tree_memory.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "front_end.hpp"
#include "vm/code_generator.hpp"

namespace script {
namespace {

TEST(TreeMemory, PiecesComeInOrderAcrossBlocksAndStartOverWhenAllAreBack) {
  TreeMemory memory;
  constexpr std::size_t kPiece = 1000;
  const std::size_t per_block = TreeMemory::kBlockBytes / kPiece;
  std::vector<std::byte*> pieces;
  for (std::size_t k = 0; k < 3 * per_block; ++k) pieces.push_back(static_cast<std::byte*>(memory.allocate(kPiece)));
  EXPECT_EQ(memory.live(), 3 * per_block);
  for (std::size_t k = 1; k < per_block; ++k) EXPECT_EQ(pieces[k], pieces[k - 1] + kPiece) << k;
  EXPECT_NE(pieces[per_block], pieces[per_block - 1] + kPiece);  // a piece never straddles two blocks

  for (std::size_t k = 0; k + 1 < pieces.size(); ++k) memory.release(pieces[k], kPiece);
  void* extra = memory.allocate(kPiece);
  EXPECT_NE(extra, pieces[0]);  // one piece is still out: nothing is reused
  memory.release(pieces.back(), kPiece);
  memory.release(nullptr, kPiece);
  EXPECT_EQ(memory.live(), 1u);
  memory.release(extra, kPiece);
  EXPECT_EQ(memory.allocate(kPiece), pieces[0]);
}

TEST(TreeMemory, RewindGivesBackEverythingSinceTheMark) {
  TreeMemory memory;
  void* before = memory.allocate(16);
  const TreeMemory::Mark mark = memory.mark();
  void* first_after = memory.allocate(24);
  for (int k = 0; k < 5000; ++k) memory.allocate(40);  // several blocks on
  memory.release(first_after, 24);  // given back on its own, and again by the rewind
  memory.rewind(mark);
  EXPECT_EQ(memory.live(), 1u);
  EXPECT_EQ(memory.allocate(24), first_after);
  memory.rewind(TreeMemory::Mark{});
  EXPECT_EQ(memory.live(), 0u);
  EXPECT_EQ(memory.allocate(8), before);
}

TEST(TreeMemory, RefusesAPieceLargerThanABlock) {
  TreeMemory memory;
  EXPECT_EQ(memory.allocate(TreeMemory::kBlockBytes + 1), nullptr);
  EXPECT_NE(memory.allocate(TreeMemory::kBlockBytes), nullptr);
  EXPECT_EQ(memory.live(), 1u);
}

TEST(TreeMemory, CompilingGivesTheWholeTreeBackAndTheNextTreeLandsWhereItWas) {
  testing::FrontEnd front;
  const std::string script = "$a = \"x\" ~ $b\n.title = \"T\"\nif (%i < 3) goto done\ndone:\nprint(1)\n";
  front.write("INST.SUP", script);
  Node* tree = parse_script(front.program(), front.open());
  ASSERT_GT(front.program().tree_memory().live(), 0u);
  const Node* first = tree;
  std::vector<std::uint8_t> code(vm::kMaxCodeBytes);
  vm::compile_script(front.program(), tree, code);
  EXPECT_EQ(front.program().tree_memory().live(), 0u);

  Node* second = parse_script(front.program(), front.open());
  EXPECT_EQ(second, first);
  release_tree(front.program(), second);
  EXPECT_EQ(front.program().tree_memory().live(), 0u);
}

TEST(TreeMemory, AParseThatFailsGivesBackWhatItTook) {
  const char* failing[] = {
      "$a = \"x\" ~\n",           // a syntax error with texts and nodes on the stacks
      "$a = nosuch(\"y\", 1)\n",  // a call of no built-in
      "$a = \"unterminated\n",
  };
  for (const char* script : failing) {
    testing::FrontEnd front;
    front.failure(script);
    EXPECT_EQ(front.program().tree_memory().live(), 0u) << script;
  }
}

}  // namespace
}  // namespace script
