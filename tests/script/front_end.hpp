// The script front end on a test machine: scripts written to drive A:, opened and read as
// start-up does, parsed with the real prologue and epilogue, trees printed for comparison.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/builtin_table.hpp"
#include "frame/runtime.hpp"
#include "script/parser.hpp"
#include "script/reader.hpp"
#include "script/syntax_tree.hpp"
#include "support/test_machine.hpp"

namespace script::testing {

// The tree as nested lists: leaves by their value ("1", "$a", ".title", "\"text\""), other
// nodes as "(kind payload left right)" with the children present; an absent left child of a
// node that has a right one is "-".
inline std::string show(const Node* node) {
  if (!node) return "-";
  switch (node->kind()) {
    case node::kInt:
      return std::to_string(node->value);
    case node::kStr:
      return "\"" + std::string(node->text) + "\"";
    case node::kStringVariable:
      return "$" + std::string(node->text);
    case node::kIntegerVariable:
      return "%" + std::string(node->text);
    case node::kSystemVariable:
      return node->text;
    default:
      break;
  }
  std::string name;
  switch (node->kind()) {
    case node::kNot:
      name = "!";
      break;
    case node::kTimes:
      name = "*";
      break;
    case node::kPlus:
      name = "+";
      break;
    case node::kMinus:
      name = "-";
      break;
    case node::kDivide:
      name = "/";
      break;
    case node::kLess:
      name = "<";
      break;
    case node::kAssign:
      name = "=";
      break;
    case node::kGreater:
      name = ">";
      break;
    case node::kSeq:
      name = "seq";
      break;
    case node::kExpr:
      name = "expr";
      break;
    case node::kLabel:
      name = "label " + std::string(node->text);
      break;
    case node::kCall:
      name = "call " + std::string(builtins::kBuiltinNames[node->value].name);
      break;
    case node::kArg:
      name = "arg";
      break;
    case node::kIf:
      name = "if";
      break;
    case node::kBranches:
      name = "branches";
      break;
    case node::kDo:
      name = "do";
      break;
    case node::kWhile:
      name = "while";
      break;
    case node::kGoto:
      name = "goto " + std::string(node->text);
      break;
    case node::kBreak:
      name = "break";
      break;
    case node::kSwitch:
      name = "switch";
      break;
    case node::kCase:
      name = "case " + std::to_string(node->value);
      break;
    case node::kDefault:
      name = "default";
      break;
    case node::kOr:
      name = "||";
      break;
    case node::kAnd:
      name = "&&";
      break;
    case node::kNotEqual:
      name = "!=";
      break;
    case node::kGreaterEqual:
      name = ">=";
      break;
    case node::kLessEqual:
      name = "<=";
      break;
    case node::kEqual:
      name = "==";
      break;
    case node::kConcat:
      name = "~";
      break;
    case node::kMod:
      name = "mod";
      break;
    default:
      name = "kind" + std::to_string(node->kind());
      break;
  }
  if (node->has_left())
    name += " " + show(node->left());
  else if (node->has_right())
    name += " -";
  if (node->has_right()) name += " " + show(node->right());
  return "(" + name + ")";
}

// The statements of the program in order, from the spine of its sequence nodes; an empty
// statement is a null entry.
inline std::vector<const Node*> statements_of(const Node* root) {
  std::vector<const Node*> reversed;
  for (const Node* n = root; n && n->kind() == node::kSeq; n = n->left()) reversed.push_back(n->right());
  return {reversed.rbegin(), reversed.rend()};
}

// The error line that fatal_error prints for a script on drive A:.
inline std::string error_line(std::string_view file, int line, std::string_view message) {
  return "\r\nA:\\" + std::string(file) + " (" + std::to_string(line) + "): " + std::string(message) + "\r\n";
}

class FrontEnd {
 public:
  static constexpr std::string_view kScript = "INST.SUP";

  FrontEnd() : runtime_(machine_.machine()) {
    runtime_.set_up("A:\\TORVA.EXE");
    machine_.take_console();
  }
  ~FrontEnd() { release_tree(runtime_, root_); }

  frame::Runtime& runtime() { return runtime_; }
  // The reader of the script last opened.
  Reader& reader() { return *reader_; }
  test_support::TestMachine& machine() { return machine_; }

  // Writes a file on drive A: (a read-only floppy), path relative to its root.
  void write(std::string_view relative, std::string_view bytes) {
    machine_.dir().write("a/" + std::string(relative), bytes);
  }

  // Opens A:\<relative> as the main script, as start-up does; fails the test when it cannot.
  Reader& open(std::string_view relative = kScript) {
    runtime_.work().script_path.assign("A:\\" + std::string(relative));
    runtime_.script_dir_of();
    reader_ = std::make_unique<Reader>(runtime_);
    EXPECT_EQ(reader_->open_source(runtime_.work().script_path.view()), 1);
    runtime_.mark_script_open();
    return *reader_;
  }

  // Writes and parses a main script; the tree is released with the fixture.
  const Node* parse(std::string_view script) {
    write(kScript, script);
    open();
    root_ = parse_script(runtime_, *reader_);
    return root_;
  }

  // The statements of the user's script alone: the prologue's and the epilogue's cut off.
  std::vector<const Node*> user_statements(std::string_view script) {
    const std::size_t framing = statements_of(FrontEnd().parse("")).size();
    const auto all = statements_of(parse(script));
    EXPECT_GE(all.size(), framing);
    if (all.size() < framing) return {};
    return {all.begin() + kPrologueStatements,
            all.end() - static_cast<std::ptrdiff_t>(framing - kPrologueStatements)};
  }
  std::string shown_user_statements(std::string_view script) {
    std::string text;
    for (const Node* statement : user_statements(script)) text += (text.empty() ? "" : " ") + show(statement);
    return text;
  }

  // Parses a script that must fail; returns what the console shows up to the abort line.
  std::string failure(std::string_view script) {
    write(kScript, script);
    open();
    const int status = test_support::ending_status([&] { root_ = parse_script(runtime_, *reader_); });
    EXPECT_EQ(status, 1);
    const std::string console = machine_.take_console();
    return console.substr(0, console.find("\r\n", 2) + 2);
  }

  // Every byte the reader delivers, to its end.
  std::string drain() {
    std::string bytes;
    for (int c = reader_->next_char(); c != kEndOfSource; c = reader_->next_char())
      bytes += static_cast<char>(c);
    return bytes;
  }

  // One per prologue line, and the empty statement of the ";" after each of its three gotos.
  static constexpr std::size_t kPrologueStatements = 28;

 private:
  test_support::TestMachine machine_;
  frame::Runtime runtime_;
  std::unique_ptr<Reader> reader_;
  Node* root_ = nullptr;
};

}  // namespace script::testing
