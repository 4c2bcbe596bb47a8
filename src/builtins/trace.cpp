#include "builtins/trace.hpp"

#include <cstdio>
#include <cstring>
#include <utility>

#include "builtins/builtin_table.hpp"
#include "builtins/handlers.hpp"
#include "frame/runtime.hpp"
#include "platform/sjis.hpp"
#include "vm/names.hpp"

namespace builtins {
namespace {

constexpr unsigned char kHiddenNameByte = 0x7F;
constexpr unsigned char kFirstPrintable = 0x20;

// Process-wide rather than machine state: the host turns the trace on before any machine
// exists, and it outlives every program that runs.
std::unique_ptr<CallTrace>& installed_trace() {
  static std::unique_ptr<CallTrace> trace;
  return trace;
}

std::string hex_escape(unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  return text;
}

std::string value_text(vm::Cells& cells, const vm::Value& value) {
  switch (value.kind) {
    case vm::ValueKind::integer:
      return std::to_string(value.integer);
    case vm::ValueKind::string:
      return quoted_text(value.text ? value.text : "");
    case vm::ValueKind::integer_variable:
      // A number beyond the cells would end the run if it were read; the trace only names it.
      if (value.variable >= cells.integer_count()) return "%[" + std::to_string(value.variable) + "]";
      return std::to_string(cells.cell_of(value).integer);
    case vm::ValueKind::string_variable:
      if (value.variable >= cells.string_count()) return "$[" + std::to_string(value.variable) + "]";
      return quoted_text(cells.cell_of(value).text);
  }
  return "?";
}

}  // namespace

std::string quoted_text(std::string_view sjis) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < sjis.size(); ++i) {
    const auto byte = static_cast<unsigned char>(sjis[i]);
    switch (byte) {
      case '"':
        quoted += "\\\"";
        continue;
      case '\\':
        quoted += "\\\\";
        continue;
      case '\n':
        quoted += "\\n";
        continue;
      case '\r':
        quoted += "\\r";
        continue;
      case '\t':
        quoted += "\\t";
        continue;
      default:
        break;
    }
    if (byte < kFirstPrintable || byte == kHiddenNameByte) {
      quoted += hex_escape(byte);
      continue;
    }
    if (byte < kHiddenNameByte) {
      quoted += static_cast<char>(byte);
      continue;
    }
    const std::size_t length = platform::sjis::is_lead(byte) && i + 1 < sjis.size() ? 2 : 1;
    if (const auto converted = platform::sjis::to_utf8(sjis.substr(i, length))) {
      quoted += *converted;
    } else {
      for (std::size_t k = 0; k < length; ++k) quoted += hex_escape(static_cast<unsigned char>(sjis[i + k]));
    }
    i += length - 1;
  }
  return quoted + "\"";
}

std::string shown_name(std::string_view name) {
  if (name.empty() || static_cast<unsigned char>(name.front()) != kHiddenNameByte) return std::string(name);
  return hex_escape(kHiddenNameByte) + std::string(name.substr(1));
}

std::unique_ptr<CallTrace> install_call_trace(std::unique_ptr<CallTrace> trace) {
  return std::exchange(installed_trace(), std::move(trace));
}

TracedCall::TracedCall(frame::Runtime& runtime, vm::Cells& cells, int number,
                       std::span<const vm::Value> arguments)
    : trace_(installed_trace().get()), cells_(cells) {
  if (!trace_) return;
  const frame::ErrorPosition at = runtime.error_position();
  std::string file;
  if (at.file_index < frame::kMaxSourceFiles) {
    const auto& name = runtime.file_table()[at.file_index].name;
    file = platform::sjis::to_utf8_lossy(std::string_view(name.data(), ::strnlen(name.data(), name.size())));
  }
  head_ = file + ":" + std::to_string(at.line & frame::kShownLineMask) + ": " +
          shown_name(kBuiltinNames[static_cast<std::size_t>(number)].name) + "(";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) head_ += ", ";
    head_ += value_text(cells, arguments[i]);
  }
  head_ += ")";
}

TracedCall::~TracedCall() {
  if (trace_ && !written_) trace_->write(head_ + " -> the run ended\n");
}

void TracedCall::returned(const vm::Value& result) {
  if (!trace_) return;
  written_ = true;
  trace_->write(head_ + " -> " + value_text(cells_, result) + " .error=" + std::to_string(cells_.status()) +
                "\n");
}

}  // namespace builtins
