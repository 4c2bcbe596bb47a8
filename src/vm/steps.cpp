#include "vm/steps.hpp"

#include <algorithm>
#include <array>

#include "vm/operators.hpp"

namespace vm {
namespace {

constexpr std::size_t kLongestShape = 6;
// Enough for the switches scripts write; a longer chain is taken in parts.
constexpr std::size_t kLongestCaseChain = 32;

// Instructions after which the next one in the code is not simply the next to run.
bool may_go_elsewhere(Opcode opcode) { return info(opcode).has_target() || opcode == Opcode::op_call; }

bool is_statement(Fused fused) {
  switch (fused) {
    case Fused::assign_operation:
    case Fused::assign_sum:
    case Fused::assign_integer:
    case Fused::assign_concatenation:
    case Fused::assign_text:
      return true;
    default:
      return false;
  }
}

// The orders a comparison accepts; 0 for an opcode that is no comparison.
std::uint8_t accepted_orders(Opcode opcode) {
  switch (opcode) {
    case Opcode::op_lt:
      return kLess;
    case Opcode::op_le:
      return kLess | kEqual;
    case Opcode::op_gt:
      return kGreater;
    case Opcode::op_ge:
      return kGreater | kEqual;
    case Opcode::op_eq:
      return kEqual;
    case Opcode::op_ne:
      return kLess | kGreater;
    default:
      return 0;
  }
}

}  // namespace

StepCode::StepCode(frame::ScriptMemory& memory, CompiledScript& script, Fusion fusion)
    : script_(script),
      steps_(frame::ScriptMemoryAllocator<Step>(memory)),
      main_offsets_(frame::ScriptMemoryAllocator<std::uint32_t>(memory)) {
  // Every instruction is at least a header long; only jumps into instructions need more.
  const std::size_t most = script.code.size() / kHeaderBytes + 1;
  main_offsets_.reserve(most);
  steps_.reserve(most);
  if (script.code.size() < kHeaderBytes)
    steps_.push_back(Step{.kind = StepKind::nothing_to_run});
  else
    step_at(0, {});
  // A target can be an offset no instruction has started at yet: its steps are decoded as it
  // is met, and this walk reaches them too.
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (steps_[i].kind != StepKind::instruction || !info(steps_[i].opcode).has_target()) continue;
    const std::uint32_t target = step_at(steps_[i].target, steps_[i].position);
    steps_[i].target = target;
  }
  main_offsets_.clear();
  main_offsets_.shrink_to_fit();
  side_steps_ = {};
  if (fusion == Fusion::off) return;
  for (std::uint32_t i = 0; i < steps_.size(); ++i) {
    fuse(i);
    chain_cases(i);
  }
  for (Step& step : steps_) join(step);
}

void StepCode::join(Step& step) {
  auto join_with = [&step](const Step& behind) {
    step.joined = true;
    step.covers = static_cast<std::uint8_t>(step.covers + behind.covers);
    step.peak = std::max(step.peak, behind.peak);
  };
  switch (step.fused) {
    case Fused::assign_operation:
    case Fused::assign_sum:
    case Fused::assign_integer: {
      const Step& behind = steps_[step.after];
      if (behind.fused == Fused::jump_unless_comparison || behind.fused == Fused::jump_if_comparison)
        join_with(behind);
      break;
    }
    case Fused::switch_on_operation:
      if (steps_[step.target].fused == Fused::case_chain) join_with(steps_[step.target]);
      break;
    default:
      break;
  }
}

void StepCode::chain_cases(std::uint32_t first) {
  auto is_forward_case = [&](std::uint32_t s) {
    return steps_[s].kind == StepKind::instruction && steps_[s].opcode == Opcode::op_case &&
           !steps_[s].backward;
  };
  if (!is_forward_case(first)) return;
  std::vector<CaseTest> tests;
  std::uint32_t s = first;
  // A backward test stays a step of its own: its failure opens the default.
  for (; is_forward_case(s) && tests.size() < kLongestCaseChain; s = steps_[s].target)
    tests.push_back({steps_[s].value, steps_[s].next});
  if (tests.size() < 2) return;
  Step& head = steps_[first];
  head.fused = Fused::case_chain;
  head.covers = static_cast<std::uint8_t>(tests.size());
  head.after = s;
  head.chain.tests = tests.data();  // the buffer stays where it is when chains_ grows
  chains_.push_back(std::move(tests));
}

std::optional<std::uint32_t> StepCode::known_step(std::size_t offset) const {
  const auto in_main = std::lower_bound(main_offsets_.begin(), main_offsets_.end(), offset);
  if (in_main != main_offsets_.end() && *in_main == offset)
    return static_cast<std::uint32_t>(in_main - main_offsets_.begin());
  if (const auto in_side = side_steps_.find(offset); in_side != side_steps_.end()) return in_side->second;
  return std::nullopt;
}

std::uint32_t StepCode::step_at(std::size_t offset, frame::ErrorPosition from) {
  const std::span<const std::uint8_t> code = script_.code;
  if (offset + kHeaderBytes > code.size()) {
    steps_.push_back(Step{.kind = StepKind::past_the_end, .position = from});
    return static_cast<std::uint32_t>(steps_.size() - 1);
  }
  if (const auto known = known_step(offset)) return *known;

  // The first chain, from offset 0, is the main one: its steps are numbered in the order of
  // their offsets from 0 on, and nothing it meets is decoded yet.
  const bool main = steps_.empty();
  const auto first = static_cast<std::uint32_t>(steps_.size());
  for (;;) {
    const auto number = static_cast<std::uint32_t>(steps_.size());
    if (main)
      main_offsets_.push_back(static_cast<std::uint32_t>(offset));
    else
      side_steps_.emplace(offset, number);
    decode(offset, steps_.emplace_back());
    if (steps_[number].kind != StepKind::instruction) break;
    const std::size_t following = offset + info(steps_[number].opcode).size_bytes;
    if (following + kHeaderBytes > code.size() || (!main && known_step(following))) {
      const std::uint32_t next = step_at(following, steps_[number].position);
      steps_[number].next = next;
      break;
    }
    steps_[number].next = number + 1;
    offset = following;
  }
  return first;
}

void StepCode::decode(std::size_t offset, Step& step) const {
  const std::span<const std::uint8_t> code = script_.code;
  const InstructionHeader header = InstructionHeader::read(code, offset);
  step.position = {static_cast<std::uint16_t>(header.file_index()), header.line};
  const OpcodeInfo* row = find_opcode(header.opcode());
  if (!row || offset + row->size_bytes > code.size()) {
    step.kind = StepKind::undefined_opcode;
    return;
  }
  step.opcode = row->opcode;
  if (step.opcode == Opcode::op_end) step.kind = StepKind::end;
  const std::size_t operands = offset + kHeaderBytes;
  switch (row->operands) {
    case Operands::none:
      break;
    case Operands::word:
      step.word = read_word(code, operands);
      break;
    case Operands::target:
      step.target = read_word(code, operands);
      break;
    case Operands::value:
      step.value = static_cast<std::int32_t>(read_value(code, operands));
      break;
    case Operands::value_target:
      step.value = static_cast<std::int32_t>(read_value(code, operands));
      step.target = read_word(code, operands + 4);
      step.backward = step.target <= offset;
      break;
  }
}

// The instructions from a push on, up to one that may go elsewhere, with where their operands
// would be read from: a shape is matched against them.
class StepCode::Run {
 public:
  Run(std::vector<Step, frame::ScriptMemoryAllocator<Step>>& steps, std::uint32_t first,
      CompiledScript& script)
      : script_(script) {
    std::size_t length = 0;  // a local, which the loop keeps in a register
    for (std::uint32_t s = first; length < kLongestShape; s = steps[s].next) {
      Step& step = steps[s];
      if (step.kind != StepKind::instruction) break;
      run_[length++] = &step;
      if (may_go_elsewhere(step.opcode)) break;
    }
    length_ = length;
  }

  bool empty() const { return length_ == 0; }
  Step& head() const { return *run_[0]; }
  Step& at(std::size_t k) const { return *run_[k]; }
  // The opcode of the k-th instruction; OP_END past the run's end.
  Opcode opcode(std::size_t k) const { return k < length_ ? run_[k]->opcode : Opcode::op_end; }

  // The integer cell an OP_PUSHIVAR pushes, if the k-th instruction is one of a variable that exists.
  std::int32_t* integer_cell(std::size_t k) const {
    Cells& cells = script_.cells;
    if (opcode(k) != Opcode::op_pushivar || run_[k]->word >= cells.integer_count()) return nullptr;
    return &cells.cell_of(Value::reference(ValueKind::integer_variable, run_[k]->word)).integer;
  }
  // SRC: that cell, or the constant of an OP_PUSHINT.
  const std::int32_t* integer_source(std::size_t k) const {
    if (opcode(k) == Opcode::op_pushint) return &run_[k]->value;
    return integer_cell(k);
  }
  // The string cell an OP_PUSHSVAR pushes, if it is one of a variable that exists.
  Value* string_cell(std::size_t k) const {
    Cells& cells = script_.cells;
    if (opcode(k) != Opcode::op_pushsvar || run_[k]->word >= cells.string_count()) return nullptr;
    return &cells.cell_of(Value::reference(ValueKind::string_variable, run_[k]->word));
  }
  // TXT: that cell's text, or the text of an OP_PUSHSTR's literal that exists.
  char* const* text_source(std::size_t k) const {
    if (opcode(k) == Opcode::op_pushstr) {
      const auto literal = static_cast<std::uint32_t>(run_[k]->value);
      return literal < script_.literals.size() ? &script_.literals[literal].get().text : nullptr;
    }
    Value* cell = string_cell(k);
    return cell ? &cell->text : nullptr;
  }

 private:
  CompiledScript& script_;
  std::array<Step*, kLongestShape> run_{};
  std::size_t length_ = 0;
};

// The run's head takes the fused form of the run's first covers instructions. In line, so that
// the run stays in registers while its shapes are tried.
[[gnu::always_inline]] inline void StepCode::make_fused(const Run& run, Fused fused, std::size_t covers,
                                                        std::uint8_t peak) {
  set_fused(run.head(), run.at(covers - 1), fused, covers, peak);
}

// x = a OP b; and x = a;
[[gnu::always_inline]] inline bool StepCode::fuse_integer_statement(const Run& run) {
  if (!run.integer_cell(0)) return false;
  Step& head = run.head();
  const std::int32_t* a = run.integer_source(1);
  const std::int32_t* b = run.integer_source(2);
  const Opcode operation = run.opcode(3);
  if (a && b && is_integer_operator(operation) && run.opcode(4) == Opcode::op_assign &&
      run.opcode(5) == Opcode::op_pop) {
    head.integers.left = a;
    head.integers.right = b;
    head.operation = operation;
    head.divides = divides(operation);
    make_fused(run, operation == Opcode::op_add ? Fused::assign_sum : Fused::assign_operation, 6, 3);
    return true;
  }
  if (a && run.opcode(2) == Opcode::op_assign && run.opcode(3) == Opcode::op_pop) {
    head.integers.left = a;
    make_fused(run, Fused::assign_integer, 4, 2);
    return true;
  }
  return false;
}

// s = a ~ b; and s = a;
[[gnu::always_inline]] inline bool StepCode::fuse_text_statement(const Run& run) {
  if (!run.string_cell(0)) return false;
  Step& head = run.head();
  char* const* a = run.text_source(1);
  char* const* b = run.text_source(2);
  if (a && b && run.opcode(3) == Opcode::op_cat && run.opcode(4) == Opcode::op_assign &&
      run.opcode(5) == Opcode::op_pop) {
    head.texts.left = a;
    head.texts.right = b;
    make_fused(run, Fused::assign_concatenation, 6, 3);
    return true;
  }
  if (a && run.opcode(2) == Opcode::op_assign && run.opcode(3) == Opcode::op_pop) {
    head.texts.left = a;
    make_fused(run, Fused::assign_text, 4, 2);
    return true;
  }
  return false;
}

// The jumps on an integer, and a OP b pushed, jumped on or switched on.
[[gnu::always_inline]] inline void StepCode::fuse_integer_expression(const Run& run) {
  const std::int32_t* a = run.integer_source(0);
  if (!a) return;
  Step& head = run.head();
  head.integers.left = a;
  if (run.opcode(1) == Opcode::op_jz) return make_fused(run, Fused::jump_unless_integer, 2, 1);
  if (run.opcode(1) == Opcode::op_jnz) return make_fused(run, Fused::jump_if_integer, 2, 1);
  const std::int32_t* b = run.integer_source(1);
  const Opcode operation = run.opcode(2);
  if (!b || !is_integer_operator(operation)) {
    head.integers.left = nullptr;
    return;
  }
  head.integers.right = b;
  head.operation = operation;
  head.divides = divides(operation);
  head.accepted_orders = accepted_orders(operation);
  const Opcode last = run.opcode(3);
  if (head.accepted_orders != 0 && last == Opcode::op_jz)
    return make_fused(run, Fused::jump_unless_comparison, 4, 2);
  if (head.accepted_orders != 0 && last == Opcode::op_jnz)
    return make_fused(run, Fused::jump_if_comparison, 4, 2);
  switch (last) {
    case Opcode::op_jz:
      return make_fused(run, Fused::jump_unless_operation, 4, 2);
    case Opcode::op_jnz:
      return make_fused(run, Fused::jump_if_operation, 4, 2);
    case Opcode::op_switch:
      return make_fused(run, Fused::switch_on_operation, 4, 2);
    default:
      return make_fused(run, Fused::push_operation, 3, 2);
  }
}

void StepCode::fuse(std::uint32_t first) {
  // Every shape starts with a push.
  const Step& start = steps_[first];
  if (start.kind != StepKind::instruction ||
      (start.opcode != Opcode::op_pushint && start.opcode != Opcode::op_pushivar &&
       start.opcode != Opcode::op_pushsvar && start.opcode != Opcode::op_pushstr))
    return;
  const Run run(steps_, first, script_);
  if (run.empty()) return;
  if (fuse_integer_statement(run) || fuse_text_statement(run)) return;
  fuse_integer_expression(run);
}

// The head takes the fused form of its first covers instructions (the last of them is last),
// and the plain jump, the OP_ENDSWITCH (for a statement) and its jump that follow them.
void StepCode::set_fused(Step& head, const Step& last, Fused fused, std::size_t covers, std::uint8_t peak) {
  head.fused = fused;
  head.covers = static_cast<std::uint8_t>(covers);
  head.peak = peak;
  head.after = last.next;
  head.target = last.target;
  if (may_go_elsewhere(last.opcode)) return;
  take_jump_behind(head);
  // A statement leaves the stack as it found it, so the switch it ends closes as it would.
  if (is_statement(fused) && plain_behind(head, Opcode::op_endswitch)) {
    head.closes_switch = true;
    head.after = steps_[head.after].next;
    ++head.covers;
    take_jump_behind(head);
  }
}

bool StepCode::plain_behind(const Step& head, Opcode wanted) const {
  const Step& behind = steps_[head.after];
  return behind.kind == StepKind::instruction && behind.opcode == wanted;
}

void StepCode::take_jump_behind(Step& head) const {
  if (!plain_behind(head, Opcode::op_jump)) return;
  head.after = steps_[head.after].target;
  ++head.covers;
}

}  // namespace vm
