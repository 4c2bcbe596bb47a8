#include "frame/author_tools.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builtins/builtin_table.hpp"
#include "builtins/trace.hpp"
#include "frame/messages.hpp"
#include "frame/paths.hpp"
#include "frame/program.hpp"
#include "platform/dos_files.hpp"
#include "platform/installer_file.hpp"
#include "platform/machine.hpp"
#include "platform/process_end.hpp"
#include "platform/profile.hpp"
#include "platform/sjis.hpp"
#include "script/parser.hpp"
#include "script/reader.hpp"
#include "script/source_observer.hpp"
#include "vm/code_generator.hpp"
#include "vm/opcodes.hpp"
#include "vm/system_variables.hpp"

namespace frame {
namespace {

constexpr int kCompiledStatus = 0;
constexpr int kScriptErrorStatus = 1;
constexpr int kHostErrorStatus = 2;
constexpr std::string_view kCheckOption = "--check";
constexpr std::string_view kDisasmOption = "--disasm";
constexpr const char* kTraceVariable = "TORVA_TRACE";
constexpr unsigned char kHiddenNameByte = 0x7F;

enum class Tool { check, disasm };

std::string host_text(std::string_view sjis) { return platform::sjis::to_utf8_lossy(sjis); }

bool is_hidden(std::string_view name) {
  return !name.empty() && static_cast<unsigned char>(name.front()) == kHiddenNameByte;
}

std::string plural(std::size_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

struct Warning {
  ErrorPosition at;
  std::string text;
};

// What a variable node is called in the script: "%name", "$name" or ".name".
std::string variable_display(int kind, std::string_view text) {
  const std::string name = builtins::shown_name(text.substr(text.starts_with('.') ? 1 : 0));
  if (kind == script::node::kSystemVariable || text.starts_with('.')) return "." + name;
  return (kind == script::node::kIntegerVariable ? "%" : "$") + name;
}

// Looks at the syntax tree before it is compiled, for what compiles but is almost surely wrong.
class TreeChecks {
 public:
  explicit TreeChecks(std::vector<Warning>& warnings) : warnings_(warnings) {}

  void walk(const script::Node* root) {
    namespace node = script::node;
    // Statement sequences nest as deep as a script is long: the walk keeps its own stack.
    struct Visit {
      const script::Node* n;
      int switch_body;  // index into switches_, -1 outside any switch
    };
    std::vector<Visit> pending;
    if (root) pending.push_back({root, -1});
    while (!pending.empty()) {
      const Visit visit = pending.back();
      pending.pop_back();
      const script::Node& n = *visit.n;
      int child_switch = visit.switch_body;
      const script::Node* left = n.left();
      const script::Node* right = n.right();
      switch (n.kind()) {
        case node::kCall:
          check_arguments(n);
          break;
        case node::kAssign:
          if (left && is_variable(*left)) {
            variables_[key_of(*left)].assigned = true;
            left = nullptr;
          }
          break;
        case node::kStringVariable:
        case node::kIntegerVariable:
        case node::kSystemVariable: {
          Variable& v = variables_[key_of(n)];
          if (!v.read) v.first_read = position_of(n);
          v.read = true;
          break;
        }
        case node::kLabel:
          labels_.emplace(n.text, position_of(n));
          break;
        case node::kGoto:
          jumped_.insert(n.text);
          break;
        case node::kSwitch:
          switches_.push_back({});
          // The switched expression belongs to the enclosing switch, the body to this one.
          if (right) pending.push_back({right, static_cast<int>(switches_.size() - 1)});
          right = nullptr;
          break;
        case node::kDefault:
          if (visit.switch_body >= 0) switches_[visit.switch_body].default_at = position_of(n);
          break;
        case node::kCase:
          if (visit.switch_body >= 0) check_case(switches_[visit.switch_body], n);
          break;
        default:
          break;
      }
      // Left before right: the order of the source.
      if (right) pending.push_back({right, child_switch});
      if (left) pending.push_back({left, child_switch});
    }
  }

  void report_unused() {
    for (const auto& [name, at] : labels_) {
      if (is_hidden(name) || jumped_.count(name)) continue;
      warnings_.push_back({at, "label " + name + " is never jumped to"});
    }
    for (const auto& [key, v] : variables_) {
      if (!v.read || v.assigned || is_hidden(key.second) || key.second.starts_with('.')) continue;
      const bool integer = key.first == script::node::kIntegerVariable;
      warnings_.push_back({v.first_read, variable_display(key.first, key.second) +
                                             " is read but never assigned: it is always " +
                                             (integer ? "0" : "the empty string")});
    }
  }

 private:
  struct Variable {
    bool read = false;
    bool assigned = false;
    ErrorPosition first_read;
  };
  struct SwitchBody {
    std::optional<ErrorPosition> default_at;
    bool warned = false;
  };
  using VariableKey = std::pair<int, std::string>;

  static ErrorPosition position_of(const script::Node& n) {
    return {static_cast<std::uint16_t>(n.file_index()), static_cast<std::uint16_t>(n.line())};
  }
  static bool is_variable(const script::Node& n) {
    return n.kind() == script::node::kStringVariable || n.kind() == script::node::kIntegerVariable ||
           n.kind() == script::node::kSystemVariable;
  }
  static VariableKey key_of(const script::Node& n) { return {n.kind(), n.text ? n.text : ""}; }

  void check_arguments(const script::Node& call) {
    std::size_t given = 0;
    for (const script::Node* a = call.left(); a && a->kind() == script::node::kArg; a = a->right()) ++given;
    const auto& row = builtins::kBuiltinNames[static_cast<std::size_t>(call.value)];
    const auto takes = static_cast<std::size_t>(row.argument_count);
    if (given == takes) return;
    warnings_.push_back({position_of(call), builtins::shown_name(row.name) + "() is given " +
                                                plural(given, "argument") + " but takes " +
                                                std::to_string(takes) + ": the call takes exactly " +
                                                plural(takes, "value") + " from the stack"});
  }

  void check_case(SwitchBody& body, const script::Node& n) {
    if (!body.default_at || body.warned) return;
    body.warned = true;
    warnings_.push_back(
        {*body.default_at, "default before a later case (line " + std::to_string(n.line()) +
                               "): as written, a value that matches no case would go through the default "
                               "for ever; this machine runs on into the cases after it"});
  }

  std::vector<Warning>& warnings_;
  std::map<VariableKey, Variable> variables_;
  std::map<std::string, ErrorPosition> labels_;
  std::set<std::string> jumped_;
  std::vector<SwitchBody> switches_;
};

// Hears the reader, the lexer and the code generator while the script is compiled.
class CompileWatch : public script::SourceObserver, public vm::CompileObserver {
 public:
  std::vector<Warning> warnings;
  std::map<std::pair<vm::NameUse, std::uint16_t>, std::string> names;
  std::multimap<std::size_t, std::uint16_t> labels_at;  // code offset -> user label number
  std::map<std::size_t, std::uint16_t> target_labels;   // instruction offset -> label number
  std::size_t jump_labels = 0;

  void origin_changed(script::TextOrigin origin) override { origin_ = origin; }
  void line_dropped(ErrorPosition at) override {
    warnings.push_back(
        {at, "line begins with a system variable after the first include: it is read as an empty line"});
  }
  void span_opened(script::OpenSpan span, ErrorPosition at) override {
    open_ = {span, at, origin_ == script::TextOrigin::script};
  }
  void span_closed(script::OpenSpan span, ErrorPosition at) override {
    if (open_.in_script && origin_ == script::TextOrigin::epilogue)
      warnings.push_back(
          {open_.at, span_name(span) + " runs on past the end of its file into the built-in epilogue"});
    else if (open_.in_script && at.file_index != open_.at.file_index)
      warnings.push_back({open_.at, span_name(span) + " runs on past the end of its file"});
    open_.in_script = false;
  }
  void input_ended_inside(script::OpenSpan span) override {
    if (!open_.in_script) return;
    warnings.push_back(
        {open_.at, span_name(span) + " runs to the end of the file: it swallows the built-in epilogue"});
    open_.in_script = false;
  }

  void name_numbered(vm::NameUse use, std::uint16_t number, std::string_view name) override {
    // Both uses of a label share one table.
    if (use == vm::NameUse::label_jump) use = vm::NameUse::label_definition;
    names.emplace(std::pair{use, number}, std::string(name));
  }
  void label_defined(std::uint16_t number, std::size_t offset) override { labels_at.emplace(offset, number); }
  void target_resolved(std::size_t offset, std::uint16_t label) override { target_labels[offset] = label; }
  void jump_labels_taken(std::size_t count) override { jump_labels = count; }

  std::string name_of(vm::NameUse use, std::uint16_t number) const {
    const auto found = names.find({use, number});
    return found == names.end() ? std::string() : found->second;
  }

 private:
  static std::string span_name(script::OpenSpan span) {
    return span == script::OpenSpan::string_literal ? "string literal" : "block comment";
  }
  struct Open {
    script::OpenSpan span = script::OpenSpan::string_literal;
    ErrorPosition at;
    bool in_script = false;
  };
  script::TextOrigin origin_ = script::TextOrigin::prologue;
  Open open_;
};

class ScriptCheck {
 public:
  ScriptCheck(platform::Machine& machine, Tool tool) : machine_(machine), program_(machine), tool_(tool) {}

  // Compiles the script at path (Shift-JIS, a path of the machine) and prints the result.
  int run(std::string_view path) {
    std::optional<vm::CompiledScript> compiled;
    bool set_up = false;
    try {
      program_.runtime().set_up(machine_.program_path());
      set_up = true;
      compiled.emplace(compile(path));
    } catch (const platform::ProcessEnd& end) {
      print_warnings();
      if (!end.host_message.empty()) {
        std::fprintf(stderr, "%s\n", end.host_message.c_str());
        return kHostErrorStatus;
      }
      // A run shows this text, then its abort line. set_up fails only for want of memory.
      std::fputs(host_text(set_up ? program_.runtime().work().message.view()
                                  : fill("\n%s\n", {error_text(ErrorCode::not_enough_memory)}))
                     .c_str(),
                 stdout);
      return kScriptErrorStatus;
    }
    print_warnings();
    std::fputs((tool_ == Tool::check ? summary(*compiled) : listing(*compiled)).c_str(), stdout);
    return kCompiledStatus;
  }

 private:
  // The main flow from the path checks to the compiled code, as a run goes through it.
  vm::CompiledScript compile(std::string_view path) {
    program_.runtime().work().script_path.assign(path);
    program_.check_script_path(Program::ScriptPathUse::check);
    Program::CompileWatch watch;
    watch.source = &watch_;
    watch.compile = &watch_;
    watch.tree = [this](script::Node* root) {
      TreeChecks tree(tree_warnings_);
      tree.walk(root);
      tree.report_unused();
    };
    return program_.read_and_compile(watch);
  }

  std::string file_name(std::size_t index) {
    if (index >= frame::kMaxSourceFiles) return "?";
    const auto& name = program_.runtime().file_table()[index].name;
    return host_text(std::string_view(name.data(), ::strnlen(name.data(), name.size())));
  }

  std::string location(const ErrorPosition& at) {
    return file_name(at.file_index) + ":" + std::to_string(at.line & kShownLineMask);
  }

  void print_warnings() {
    std::vector<Warning> all = watch_.warnings;
    all.insert(all.end(), tree_warnings_.begin(), tree_warnings_.end());
    // The built-in prologue is line 0 of the main script.
    std::erase_if(all, [](const Warning& w) { return w.at.file_index == 0 && w.at.line == 0; });
    std::stable_sort(all.begin(), all.end(), [](const Warning& a, const Warning& b) {
      return std::pair(a.at.file_index, a.at.line) < std::pair(b.at.file_index, b.at.line);
    });
    warning_count_ = all.size();
    if (tool_ != Tool::check) return;
    for (const Warning& w : all)
      std::fprintf(stderr, "%s: warning: %s\n", location(w.at).c_str(), w.text.c_str());
  }

  std::string summary(const vm::CompiledScript& compiled) {
    std::set<std::uint16_t> called;
    for_each_instruction(compiled, [&](std::size_t offset, const vm::OpcodeInfo& row) {
      if (row.opcode == vm::Opcode::op_call)
        called.insert(vm::read_word(compiled.code, offset + vm::kHeaderBytes));
    });
    std::size_t labels = 0;
    for (const auto& [key, name] : watch_.names)
      if (key.first == vm::NameUse::label_definition) ++labels;
    std::string text = file_name(0) + ": no errors\n";
    text += "code: " + std::to_string(compiled.code.size()) + " of " + std::to_string(vm::kMaxCodeBytes) +
            " bytes\n";
    text += "variables: " + std::to_string(compiled.cells.integer_count()) + " integer, " +
            std::to_string(compiled.cells.string_count()) + " string\n";
    text += "labels: " + std::to_string(labels) + "\n";
    text += "jump labels: " + std::to_string(watch_.jump_labels) + "\n";
    text += "built-ins called: " + std::to_string(called.size()) + " of " +
            std::to_string(builtins::kBuiltinCount);
    const char* separator = ": ";
    for (const std::uint16_t number : called) {
      text += separator + builtins::shown_name(builtins::kBuiltinNames[number].name);
      separator = ", ";
    }
    text += "\nwarnings: " + std::to_string(warning_count_) + "\n";
    return text;
  }

  template <typename Fn>
  static void for_each_instruction(const vm::CompiledScript& compiled, Fn&& fn) {
    for (std::size_t offset = 0; offset + vm::kHeaderBytes <= compiled.code.size();) {
      const vm::OpcodeInfo* row =
          vm::find_opcode(vm::InstructionHeader::read(compiled.code, offset).opcode());
      if (!row || offset + row->size_bytes > compiled.code.size()) return;
      fn(offset, *row);
      offset += row->size_bytes;
    }
  }

  std::string operands(const vm::CompiledScript& compiled, std::size_t offset, const vm::OpcodeInfo& row) {
    const auto code = compiled.code;
    const std::size_t at = offset + vm::kHeaderBytes;
    const auto with_name = [](std::string number, const std::string& name) {
      return name.empty() ? number : number + " " + name;
    };
    const auto target = [&](std::uint16_t word) {
      const auto label = watch_.target_labels.find(offset);
      if (label == watch_.target_labels.end()) return std::to_string(word);
      if (row.opcode == vm::Opcode::op_goto)
        return with_name(std::to_string(word),
                         builtins::shown_name(watch_.name_of(vm::NameUse::label_definition, label->second)));
      return std::to_string(word) + " J" + std::to_string(label->second);
    };
    switch (row.opcode) {
      case vm::Opcode::op_pushint:
        return std::to_string(static_cast<std::int32_t>(vm::read_value(code, at)));
      case vm::Opcode::op_pushstr: {
        const std::uint32_t literal = vm::read_value(code, at);
        if (literal >= compiled.literals.size()) return std::to_string(literal);
        return builtins::quoted_text(compiled.literals[literal].get().text);
      }
      case vm::Opcode::op_pushivar:
      case vm::Opcode::op_pushsvar: {
        const bool integer = row.opcode == vm::Opcode::op_pushivar;
        const std::uint16_t number = vm::read_word(code, at);
        const std::string name =
            watch_.name_of(integer ? vm::NameUse::integer_variable : vm::NameUse::string_variable, number);
        return with_name(std::to_string(number),
                         name.empty() ? name
                                      : variable_display(integer ? script::node::kIntegerVariable
                                                                 : script::node::kStringVariable,
                                                         name));
      }
      case vm::Opcode::op_call: {
        const std::uint16_t number = vm::read_word(code, at);
        if (number >= builtins::kBuiltinCount) return std::to_string(number);
        return with_name(std::to_string(number), builtins::shown_name(builtins::kBuiltinNames[number].name));
      }
      case vm::Opcode::op_case:
        return std::to_string(static_cast<std::int32_t>(vm::read_value(code, at))) + " " +
               target(vm::read_word(code, at + 4));
      default:
        break;
    }
    return row.operands == vm::Operands::target ? target(vm::read_word(code, at)) : std::string();
  }

  std::string listing(const vm::CompiledScript& compiled) {
    struct Line {
      std::size_t offset;
      std::string where;
      std::string instruction;
    };
    std::vector<Line> lines;
    std::size_t where_width = 0;
    for_each_instruction(compiled, [&](std::size_t offset, const vm::OpcodeInfo& row) {
      const auto header = vm::InstructionHeader::read(compiled.code, offset);
      std::string where = location({static_cast<std::uint16_t>(header.file_index()), header.line});
      std::string instruction(row.name);
      if (std::string text = operands(compiled, offset, row); !text.empty()) instruction += " " + text;
      where_width = std::max(where_width, where.size());
      lines.push_back({offset, std::move(where), std::move(instruction)});
    });
    std::string text;
    char offset_text[16];
    for (const Line& line : lines) {
      std::snprintf(offset_text, sizeof offset_text, "%5zu  ", line.offset);
      const auto [first, last] = watch_.labels_at.equal_range(line.offset);
      for (auto label = first; label != last; ++label)
        text += offset_text +
                builtins::shown_name(watch_.name_of(vm::NameUse::label_definition, label->second)) + ":\n";
      text += offset_text + line.where + std::string(where_width - line.where.size() + 2, ' ') +
              line.instruction + "\n";
    }
    return text;
  }

  platform::Machine& machine_;
  Program program_;
  Tool tool_;
  CompileWatch watch_;
  std::vector<Warning> tree_warnings_;
  std::size_t warning_count_ = 0;
};

int usage_error(std::string_view option) {
  std::fprintf(stderr, "torva: %.*s takes one script (torva %.*s SCRIPT.SUP)\n",
               static_cast<int>(option.size()), option.data(), static_cast<int>(option.size()),
               option.data());
  return kHostErrorStatus;
}

// The script argument as a DOS path. A DOS path on this command line never holds a '/' (it
// starts an option), so one with a '/' is a host path, taken as the DOS path of the same file.
std::optional<std::string> script_argument(platform::Machine& machine, std::string_view argument) {
  if (argument.find('/') != std::string_view::npos) {
    auto converted = platform::dos_path_for_host_path(machine.files(), argument);
    if (converted.dos_path.empty()) {
      std::fprintf(stderr, "torva: %s\n", converted.problem.c_str());
      return std::nullopt;
    }
    return converted.dos_path;
  }
  auto path = platform::sjis::from_utf8(argument);
  if (!path)
    std::fprintf(stderr, "torva: the script argument has no Shift-JIS form: %.*s\n",
                 static_cast<int>(argument.size()), argument.data());
  return path;
}

int run_tool(Tool tool, std::string_view option, int argc, char** argv, std::uint32_t program_image_bytes) {
  if (argc != 3) return usage_error(option);
  try {
    auto settings = platform::MachineSettings::from_environment();
    settings.use_terminal = false;  // nothing is shown: the machine's screen stays the machine's
    settings.program_name = "TORVA.EXE";
    settings.program_dos_file = platform::installer_file();
    settings.program_image_bytes = program_image_bytes;
    platform::Machine machine(platform::load_profile(), std::move(settings));
    const auto path = script_argument(machine, argv[2]);
    if (!path) return kHostErrorStatus;
    const int status = ScriptCheck(machine, tool).run(*path);
    std::fflush(stdout);
    return status;
  } catch (const platform::ProfileError& e) {
    std::fprintf(stderr, "torva: machine profile %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "torva: %s\n", e.what());
  }
  return kHostErrorStatus;
}

// Lines go out as they are made, so that a run that ends, or a child torva that appends to the
// same file, loses and mixes nothing.
std::optional<int> start_trace() {
  const char* file = std::getenv(kTraceVariable);
  if (!file || !*file) return std::nullopt;
  // A child torva on the same machine adds to the trace of its parent.
  const bool child = std::getenv(platform::Machine::kStateVariable) != nullptr;
  auto out = std::make_shared<std::ofstream>(file, child ? std::ios::app : std::ios::trunc);
  if (!*out) {
    std::fprintf(stderr, "torva: %s: cannot write the trace file %s\n", kTraceVariable, file);
    return kHostErrorStatus;
  }
  builtins::install_call_trace(std::make_unique<builtins::CallTrace>([out](std::string_view line) {
    out->write(line.data(), static_cast<std::streamsize>(line.size()));
    out->flush();
  }));
  return std::nullopt;
}

}  // namespace

std::optional<int> run_author_tool(int argc, char** argv, std::uint32_t program_image_bytes) {
  if (argc > 1 && argv[1] == kCheckOption)
    return run_tool(Tool::check, kCheckOption, argc, argv, program_image_bytes);
  if (argc > 1 && argv[1] == kDisasmOption)
    return run_tool(Tool::disasm, kDisasmOption, argc, argv, program_image_bytes);
  return start_trace();
}

}  // namespace frame
