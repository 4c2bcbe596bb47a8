#include "script/syntax_tree.hpp"

#include <vector>

#include "frame/program.hpp"

namespace script {

void release_node(frame::Program& program, Node* node) {
  if (!node) return;
  if (node->text) program.heap_free(node->text);
  program.heap_free(node);
}

void release_tree(frame::Program& program, Node* root) {
  // Statement sequences nest one level per statement, so a long script is a deep tree: walk
  // it with a list of pending nodes rather than by recursion.
  std::vector<Node*> pending;
  if (root) pending.push_back(root);
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    if (Node* left = node->left()) pending.push_back(left);
    if (Node* right = node->right()) pending.push_back(right);
    release_node(program, node);
  }
}

}  // namespace script
