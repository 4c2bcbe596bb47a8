// Calls a built-in's handler directly, with argument records made from C++ values, and
// reports what the call left behind: its result and .error.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "builtins/handlers.hpp"
#include "builtins/library.hpp"
#include "frame/runtime.hpp"
#include "vm/names.hpp"
#include "vm/values.hpp"

namespace builtins_test {

using Argument = std::variant<std::int32_t, std::string>;

struct Answer {
  bool is_text = false;
  std::int32_t number = 0;
  std::string text;
  int status = 0;
};

inline Answer call_handler(frame::Runtime& runtime, builtins::Library& library, vm::Cells& cells,
                           builtins::Handler handler, const std::vector<Argument>& arguments) {
  std::vector<vm::OwnedValue> owned;
  owned.reserve(arguments.size());
  std::vector<vm::Value> records;
  for (const Argument& argument : arguments) {
    if (const auto* n = std::get_if<std::int32_t>(&argument))
      owned.emplace_back(runtime, vm::Value::of_integer(*n));
    else
      owned.emplace_back(runtime, vm::make_string(runtime, std::get<std::string>(argument)));
    records.push_back(owned.back().get());
  }
  vm::OwnedValue result(runtime, vm::Value::of_integer(0));
  cells.status() = builtins::kStatusOk;
  builtins::Call call(runtime, library, cells, records, result);
  handler(call);
  Answer answer;
  answer.is_text = result.get().kind == vm::ValueKind::string;
  if (answer.is_text)
    answer.text = result.get().text;
  else
    answer.number = result.get().integer;
  answer.status = cells.status();
  return answer;
}

// A failed call: its status, and the failure result (-1, or the empty string).
inline void expect_failure(const Answer& answer, int status) {
  EXPECT_EQ(answer.status, status);
  if (answer.is_text)
    EXPECT_EQ(answer.text, "");
  else
    EXPECT_EQ(answer.number, -1);
}

}  // namespace builtins_test
