#include "script/syntax_tree.hpp"

#include <cstring>
#include <new>
#include <vector>

#include "frame/runtime.hpp"

namespace script {

using frame::ErrorCode;

namespace {

void* take(frame::Runtime& runtime, std::size_t bytes) {
  void* piece = runtime.script_memory().allocate(bytes);
  if (!piece) runtime.fatal_error(ErrorCode::cannot_allocate_memory);
  return piece;
}

}  // namespace

Node* new_node(frame::Runtime& runtime) { return new (take(runtime, sizeof(Node))) Node{}; }

char* new_text(frame::Runtime& runtime, std::string_view text) {
  auto* copy = static_cast<char*>(take(runtime, text.size() + 1));
  text.copy(copy, text.size());
  copy[text.size()] = 0;
  return copy;
}

void release_text(frame::Runtime& runtime, char* text) {
  if (text) runtime.script_memory().release(text, std::strlen(text) + 1);
}

void release_node(frame::Runtime& runtime, Node* node) {
  if (!node) return;
  release_text(runtime, node->text);
  runtime.script_memory().release(node, sizeof(Node));
}

void release_tree(frame::Runtime& runtime, Node* root) {
  // Statement sequences nest one level per statement, so a long script is a deep tree: walk
  // it with a list of pending nodes rather than by recursion.
  std::vector<Node*> pending;
  if (root) pending.push_back(root);
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    if (Node* left = node->left()) pending.push_back(left);
    if (Node* right = node->right()) pending.push_back(right);
    release_node(runtime, node);
  }
}

}  // namespace script
