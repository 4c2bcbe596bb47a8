#include "builtins/question_builtins.hpp"

#include <cctype>
#include <string>

#include "builtins/handlers.hpp"
#include "frame/edit_field.hpp"
#include "frame/runtime.hpp"

namespace builtins {
namespace {

constexpr char kNoDrive = 0x40;  // the character before 'A': the answer "drive 0"

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Offers the one-cell field until accept takes the answer; the cursor goes back to the field.
template <typename Accept>
int ask_one_character(Call& call, std::string field, Accept accept) {
  auto& console = call.runtime().console();
  console.cursor_save();
  for (;;) {
    field = frame::edit_field(call.runtime().console(), field, 1, frame::FieldMode::plain);
    const int result = accept(field.empty() ? '\0' : field[0]);
    if (result >= 0) {
      console.cursor_restore();
      return result;
    }
  }
}

// One of the letters of choices, either case; its position from 1.
int letter_answer(char c, std::string_view choices) {
  const auto at = choices.find(upper(c));
  return c == '\0' || at == std::string_view::npos ? -1 : static_cast<int>(at) + 1;
}

void ask_letter(Call& call, std::string_view choices) {
  const int def = short_arg(call, 0);
  if (def < 0 || def > static_cast<int>(choices.size())) return fail_arg(call);
  const std::string initial =
      def == 0 ? std::string(" ") : std::string(1, choices[static_cast<std::size_t>(def - 1)]);
  call.set_result(ask_one_character(call, initial, [&](char c) { return letter_answer(c, choices); }));
}

int digits_of(int n) { return n < 10 ? 1 : n < 100 ? 2 : 3; }

}  // namespace

void handle_qesyorn(Call& call) { ask_letter(call, "YN"); }

void handle_qesari(Call& call) { ask_letter(call, "ARI"); }

void handle_qesdrive(Call& call) {
  const int max = short_arg(call, 0);
  const int def = short_arg(call, 1);
  if (max < 1 || max > kMaxDriveNumber || def < 0 || def > max) return fail_arg(call);
  const std::string initial = def == 0 ? std::string() : std::string(1, static_cast<char>('A' + def - 1));
  call.set_result(ask_one_character(call, initial, [max](char c) {
    if (c == '\0') return -1;
    const int drive = upper(c) - kNoDrive;
    return drive >= 0 && drive <= max ? drive : -1;
  }));
}

void handle_qespath(Call& call) {
  call.set_result(std::string_view());
  const std::string init = string_arg(call, 0);
  const int width = short_arg(call, 1);
  if (width < 1 || width > kMaxPathWidth) return fail_arg(call);
  call.runtime().console().cursor_save();
  // Every text is an answer, the empty one too; the cursor stays where the field left it.
  call.set_result(frame::edit_field(call.runtime().console(), init, width, frame::FieldMode::bracket));
}

void handle_qessel(Call& call) {
  const int max = short_arg(call, 0);
  const int def = short_arg(call, 1);
  if (max < 1 || max > kMaxChoice || def < 1 || def > max) return fail_arg(call);
  std::string field = std::to_string(def);
  call.runtime().console().cursor_save();
  for (;;) {
    field = frame::edit_field(call.runtime().console(), field, digits_of(max), frame::FieldMode::plain);
    const int choice = read_choice(field);
    if (choice >= 1 && choice <= max) return call.set_result(choice);
  }
}

int read_choice(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  const std::size_t first_sign = i;
  while (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
  // Any number of signs passes the check, but the decimal reading takes one sign only: a
  // second one ends the number before its digits, which gives 0.
  if (i - first_sign > 1) return 0;
  const bool negative = i > first_sign && field[first_sign] == '-';
  int value = 0;
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return 0;
    value = value * 10 + (field[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace builtins
