#include "vm/code_generator.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "frame/runtime.hpp"
#include "vm/opcodes.hpp"

namespace vm {

using frame::ErrorCode;

namespace {

namespace node = script::node;

constexpr std::int32_t kUndefinedOffset = -1;

std::string_view text_of(const script::Node& n) {
  return n.text ? std::string_view(n.text) : std::string_view();
}

class CodeGenerator {
 public:
  CodeGenerator(frame::Runtime& runtime, std::span<std::uint8_t> buffer, CompileObserver* observer)
      : runtime_(runtime),
        observer_(observer),
        buffer_(buffer.first(std::min(buffer.size(), kMaxCodeBytes))),
        names_(runtime) {
    label_offsets_.fill(kUndefinedOffset);
    jump_offsets_.fill(kUndefinedOffset);
  }

  CompiledScript compile(script::Node* root) {
    if (root) {
      UnreleasedTree unreleased{runtime_, root};
      gen_node(*root);
      unreleased.root = nullptr;
    }
    emit_op(Opcode::op_end);
    if (observer_) observer_->jump_labels_taken(static_cast<std::size_t>(next_label_));
    Cells cells = build_cells(runtime_, std::move(names_));
    fix_up();
    return CompiledScript{std::span<const std::uint8_t>(buffer_.first(written_)), std::move(literals_),
                          std::move(cells)};
  }

 private:
  // Whatever of the tree a fault leaves behind is given back as the run ends. Each compiled
  // child is unlinked from its parent once it has been released, so what stays linked under
  // the root is exactly what has not been released yet.
  struct UnreleasedTree {
    frame::Runtime& runtime;
    script::Node* root;
    ~UnreleasedTree() { script::release_tree(runtime, root); }
  };

  struct Position {
    int file_index = 0;
    int line = 0;
  };
  // An open switch: where a failing case test goes next, and where the last failing test
  // goes (the default, or the end while no default has been seen).
  struct SwitchLevel {
    int first_case = 0;
    int next_case = 0;
    int fallback = 0;
    int end = 0;  // where a break goes
  };

  // The position of the node being compiled goes into the headers emitted from now on and is
  // where a compile-time fault is reported.
  void set_position(const script::Node& n) {
    position_ = {n.file_index(), n.line()};
    runtime_.set_error_position(
        {static_cast<std::uint16_t>(position_.file_index), static_cast<std::uint16_t>(position_.line)});
  }

  // Every emit first checks that its bytes still fit the code buffer.
  void reserve(std::size_t bytes) {
    if (written_ + bytes > buffer_.size()) runtime_.fatal_error(ErrorCode::script_too_big);
  }
  void emit_op(Opcode opcode) {
    reserve(kHeaderBytes);
    const auto header =
        InstructionHeader::make(static_cast<std::uint16_t>(opcode), position_.file_index, position_.line);
    write_word(buffer_, written_, header.code_word);
    write_word(buffer_, written_ + 2, header.line);
    written_ += kHeaderBytes;
  }
  void emit_word(std::uint16_t word) {
    reserve(2);
    write_word(buffer_, written_, word);
    written_ += 2;
  }
  void emit_value(std::uint32_t value) {
    reserve(4);
    write_value(buffer_, written_, value);
    written_ += 4;
  }
  void emit_jump(Opcode opcode, int label) {
    emit_op(opcode);
    emit_word(static_cast<std::uint16_t>(label));
  }

  int new_label() { return next_label_++; }
  void define_label(int label, std::int32_t offset) {
    if (static_cast<std::size_t>(label) >= kMaxJumpLabels) runtime_.fatal_error(ErrorCode::jump_table_full);
    jump_offsets_[label] = offset;
  }
  void define_label_here(int label) { define_label(label, static_cast<std::int32_t>(written_)); }

  SwitchLevel* innermost_switch() { return open_switches_ == 0 ? nullptr : &switches_[open_switches_ - 1]; }

  void gen_left(script::Node& parent) {
    script::Node* child = parent.left();
    if (!child) return;
    gen_node(*child);
    unlink_left(parent);
  }
  void unlink_left(script::Node& parent) {
    // The right child, if any, moves to the first slot.
    parent.first = parent.second;
    parent.second = nullptr;
    parent.line_word &= static_cast<std::uint16_t>(~script::kLeftPresent);
  }
  void gen_right(script::Node& parent) {
    script::Node* child = parent.right();
    if (!child) return;
    gen_node(*child);
    (parent.has_left() ? parent.second : parent.first) = nullptr;
    parent.line_word &= static_cast<std::uint16_t>(~script::kRightPresent);
  }

  // Compiles n and its subtree and releases them.
  void gen_node(script::Node& n) {
    set_position(n);
    if (++depth_ > kMaxTreeDepth) runtime_.fatal_error(ErrorCode::stack_overflow);
    switch (n.kind()) {
      case node::kSeq:
        gen_sequence(n);
        return;
      case node::kBranches:
        gen_branches(n);
        break;
      case node::kWhile:
        gen_while(n);
        break;
      case node::kDo:
        gen_do(n);
        break;
      case node::kSwitch:
        gen_switch(n);
        break;
      case node::kCase:
        gen_case(n);
        break;
      case node::kDefault:
        gen_default();
        break;
      case node::kBreak:
        gen_break();
        break;
      case node::kGoto:
        emit_jump(Opcode::op_goto, intern_name(text_of(n), NameUse::label_jump));
        break;
      case node::kLabel:
        gen_label(n);
        break;
      default:
        gen_left(n);
        gen_right(n);
        set_position(n);
        gen_leaf(n);
        break;
    }
    script::release_node(runtime_, &n);
    --depth_;
  }

  // A script is a chain of sequences, each holding the statements before its own on the left,
  // so the chain is as deep as the script is long. It is walked down in a loop rather than by
  // recursion, in the same order: every sequence is entered (its position set and its depth
  // counted) on the way down, then each compiles its statement and is released on the way up.
  // Kept out of gen_node, whose frame is on the stack once for every level of an expression.
  [[gnu::noinline]] void gen_sequence(script::Node& top) {
    const std::size_t base = chain_.size();
    chain_.push_back(&top);
    for (script::Node* below = top.left(); below && below->kind() == node::kSeq; below = below->left()) {
      set_position(*below);
      if (++depth_ > kMaxTreeDepth) runtime_.fatal_error(ErrorCode::stack_overflow);
      chain_.push_back(below);
    }
    gen_left(*chain_.back());
    while (chain_.size() > base) {
      script::Node& sequence = *chain_.back();
      chain_.pop_back();
      gen_right(sequence);
      set_position(sequence);
      script::release_node(runtime_, &sequence);
      --depth_;
      if (chain_.size() > base) unlink_left(*chain_.back());
    }
  }

  // The then- and else-statements of an if, whose condition has just been generated.
  void gen_branches(script::Node& n) {
    const int else_label = new_label();
    const int exit_label = new_label();
    emit_jump(Opcode::op_jz, else_label);
    gen_left(n);
    set_position(n);
    emit_jump(Opcode::op_jump, exit_label);
    define_label_here(else_label);
    gen_right(n);
    set_position(n);
    define_label_here(exit_label);
  }

  void gen_while(script::Node& n) {
    const int test_label = new_label();
    const int exit_label = new_label();
    define_label_here(test_label);
    gen_left(n);
    set_position(n);
    emit_jump(Opcode::op_jz, exit_label);
    gen_right(n);
    set_position(n);
    emit_jump(Opcode::op_jump, test_label);
    define_label_here(exit_label);
  }

  void gen_do(script::Node& n) {
    const int body_label = new_label();
    define_label_here(body_label);
    gen_left(n);
    gen_right(n);
    set_position(n);
    emit_jump(Opcode::op_jnz, body_label);
  }

  void gen_switch(script::Node& n) {
    if (open_switches_ == kMaxOpenSwitches) runtime_.fatal_error(ErrorCode::switch_nesting_error);
    const int end_label = new_label();
    const int first_case = new_label();
    switches_[open_switches_++] = SwitchLevel{first_case, first_case, end_label, end_label};
    gen_left(n);
    set_position(n);
    emit_jump(Opcode::op_switch, first_case);
    gen_right(n);
    set_position(n);
    const SwitchLevel level = *innermost_switch();
    if (level.next_case == level.first_case) runtime_.fatal_error(ErrorCode::no_cases_in_switch);
    define_label_here(end_label);
    // The last failing case test goes to the default, or without one to the end.
    define_label(level.next_case, jump_offsets_[level.fallback]);
    emit_op(Opcode::op_endswitch);
    --open_switches_;
  }

  void gen_case(const script::Node& n) {
    SwitchLevel* level = innermost_switch();
    if (!level) runtime_.fatal_error(ErrorCode::unexpected_case);
    define_label_here(level->next_case);
    level->next_case = new_label();
    emit_op(Opcode::op_case);
    emit_value(static_cast<std::uint32_t>(n.value));
    emit_word(static_cast<std::uint16_t>(level->next_case));
  }

  void gen_default() {
    SwitchLevel* level = innermost_switch();
    if (!level) runtime_.fatal_error(ErrorCode::unexpected_default);
    level->fallback = new_label();
    define_label_here(level->fallback);
  }

  void gen_break() {
    const SwitchLevel* level = innermost_switch();
    if (!level) runtime_.fatal_error(ErrorCode::unexpected_break);
    emit_jump(Opcode::op_jump, level->end);
  }

  void gen_label(const script::Node& n) {
    if (open_switches_ > 0) runtime_.fatal_error(ErrorCode::unexpected_label);
    const std::uint16_t number = intern_name(text_of(n), NameUse::label_definition);
    label_offsets_[number] = static_cast<std::int32_t>(written_);
    if (observer_) observer_->label_defined(number, written_);
  }

  void gen_leaf(script::Node& n) {
    switch (n.kind()) {
      case node::kNot:
      case node::kTimes:
      case node::kPlus:
      case node::kMinus:
      case node::kDivide:
      case node::kLess:
      case node::kAssign:
      case node::kGreater:
      case node::kExpr:
      case node::kOr:
      case node::kAnd:
      case node::kNotEqual:
      case node::kGreaterEqual:
      case node::kLessEqual:
      case node::kEqual:
      case node::kConcat:
      case node::kMod:
        emit_op(static_cast<Opcode>(n.kind()));
        break;
      case node::kInt:
        emit_op(Opcode::op_pushint);
        emit_value(static_cast<std::uint32_t>(n.value));
        break;
      case node::kStr:
        emit_op(Opcode::op_pushstr);
        emit_value(static_cast<std::uint32_t>(literals_.size()));
        literals_.emplace_back(runtime_, make_string(runtime_, text_of(n)));
        break;
      case node::kSystemVariable: {
        // The text is "." and the name; the cell is numbered under the full text.
        const std::string_view name = text_of(n);
        const ValueKind kind = resolve_sysvar(runtime_, name.substr(std::min<std::size_t>(name.size(), 1)));
        gen_variable(kind == ValueKind::integer_variable ? Opcode::op_pushivar : Opcode::op_pushsvar, name);
        break;
      }
      case node::kStringVariable:
        gen_variable(Opcode::op_pushsvar, text_of(n));
        break;
      case node::kIntegerVariable:
        gen_variable(Opcode::op_pushivar, text_of(n));
        break;
      case node::kCall:
        emit_op(Opcode::op_call);
        emit_word(static_cast<std::uint16_t>(n.value));
        break;
      default:  // statement sequences, argument lists, if: their children said everything
        break;
    }
  }

  void gen_variable(Opcode opcode, std::string_view name) {
    const NameUse use = opcode == Opcode::op_pushivar ? NameUse::integer_variable : NameUse::string_variable;
    const std::uint16_t number = intern_name(name, use);
    emit_op(opcode);
    emit_word(number);
  }

  std::uint16_t intern_name(std::string_view name, NameUse use) {
    const std::uint16_t number = names_.intern_name(name, use);
    if (observer_) observer_->name_numbered(use, number, name);
    return number;
  }

  void fix_up() {
    const std::span<const std::uint8_t> code = buffer_.first(written_);
    std::size_t offset = 0;
    for (;;) {
      const auto header = InstructionHeader::read(code, offset);
      runtime_.set_error_position({static_cast<std::uint16_t>(header.file_index()), header.line});
      const OpcodeInfo* row = find_opcode(header.opcode());
      if (!row) runtime_.fatal_error(ErrorCode::undefined_opcode);
      if (row->opcode == Opcode::op_end) return;
      if (row->has_target()) {
        const std::size_t target_at = offset + row->size_bytes - 2;
        const std::uint16_t label = read_word(code, target_at);
        std::int32_t target = kUndefinedOffset;
        if (row->opcode == Opcode::op_goto)
          target = label < label_offsets_.size() ? label_offsets_[label] : kUndefinedOffset;
        else
          target = label < jump_offsets_.size() ? jump_offsets_[label] : kUndefinedOffset;
        if (target == kUndefinedOffset) runtime_.fatal_error(ErrorCode::undefined_label);
        write_word(buffer_, target_at, static_cast<std::uint16_t>(target));
        if (observer_) observer_->target_resolved(offset, label);
      }
      offset += row->size_bytes;
    }
  }

  frame::Runtime& runtime_;
  CompileObserver* observer_;
  std::span<std::uint8_t> buffer_;
  std::size_t written_ = 0;
  NameTables names_;
  std::vector<OwnedValue> literals_;
  std::array<std::int32_t, kMaxNamesPerTable> label_offsets_;  // by user label number
  std::array<std::int32_t, kMaxJumpLabels> jump_offsets_;      // by jump label number
  int next_label_ = 0;
  std::array<SwitchLevel, kMaxOpenSwitches> switches_{};
  std::size_t open_switches_ = 0;
  Position position_;
  int depth_ = 0;
  std::vector<script::Node*> chain_;  // the sequences entered and not yet compiled
};

}  // namespace

CompiledScript compile_script(frame::Runtime& runtime, script::Node* root, std::span<std::uint8_t> buffer,
                              CompileObserver* observer) {
  return CodeGenerator(runtime, buffer, observer).compile(root);
}

}  // namespace vm
