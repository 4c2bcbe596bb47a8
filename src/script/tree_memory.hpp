// The memory of syntax trees: nodes, their texts and the texts of tokens, handed out in order
// from blocks that stay with the program.
//
// A parse takes many small pieces, and the code generator gives every one of them back as it
// goes, so no piece is reused on its own: once all pieces are back, the blocks are handed out
// again from the first. That saves the heap's per-piece headers and work, and a second tree
// lands on memory the first one has already touched.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace script {

class TreeMemory {
 public:
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  static constexpr std::size_t kAlignment = alignof(void*);  // enough for nodes and texts

  // Where the pieces handed out so far end.
  struct Mark {
    std::size_t block = 0;
    std::size_t used = 0;
    std::size_t live = 0;
  };

  TreeMemory() = default;
  TreeMemory(const TreeMemory&) = delete;
  TreeMemory& operator=(const TreeMemory&) = delete;

  // A piece of at least bytes (at most kBlockBytes), aligned to kAlignment; null when no
  // block can be had.
  void* allocate(std::size_t bytes);
  // Gives back a piece of bytes that allocate handed out.
  void release(void* piece, std::size_t bytes);

  Mark mark() const { return {block_, used_, live_}; }
  // Gives back at once every piece handed out since mark, whether or not it has been given
  // back on its own already. No piece from before the mark may have been given back since.
  void rewind(const Mark& mark);

  // Pieces handed out and not yet given back.
  std::size_t live() const { return live_; }

 private:
  void start_over();

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::size_t block_ = 0;  // the block pieces come from; blocks_.size() when none is left
  std::size_t used_ = 0;   // bytes of it handed out
  std::size_t live_ = 0;
};

}  // namespace script
