// The console and string built-ins: keys, waiting, the screen and the cursor, printing,
// number texts, the end of the run, and the hidden strcut that the epilogue uses to shorten
// its variables in place. None of them fails; the key readers and wait end the run on the
// abort keys.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "builtins/handlers.hpp"
#include "frame/console.hpp"
#include "frame/runtime.hpp"
#include "frame/text_window.hpp"

namespace builtins {
namespace {

constexpr int kMaxWaitSeconds = 60;

}  // namespace

void handle_sensekey(Call& call) { call.set_result(call.runtime().console().key_poll()); }

void handle_getkey(Call& call) { call.set_result(call.runtime().console().key_wait()); }

void handle_clrkey(Call& call) {
  while (call.runtime().console().key_poll() != 0) {
  }
}

void handle_wait(Call& call) {
  const int seconds = std::clamp<int>(short_arg(call, 0), 0, kMaxWaitSeconds);
  call.set_result(seconds);
  for (int i = 0; i < seconds; ++i) {
    call.runtime().windows().wait_second();
    call.runtime().console().abort_poll();
  }
}

void handle_cls(Call& call) { call.runtime().console().screen_clear(); }

void handle_locate(Call& call) {
  const int column = short_arg(call, 0);
  const int row = short_arg(call, 1);
  call.runtime().console().cursor_to(column, row);
}

void handle_print(Call& call) {
  const vm::Value& value = call.argument(0);
  if (vm::is_integer_like(value))
    call.runtime().console().con_puts(vm::decimal_text(int_arg(call, 0)));
  else
    call.runtime().console().con_puts(string_arg(call, 0));
}

void handle_clrline(Call& call) {
  const int row = short_arg(call, 0);
  frame::Console& console = call.runtime().console();
  console.cursor_save();
  console.line_clear(row);
  console.cursor_restore();
}

void handle_decstr(Call& call) { call.set_result(vm::decimal_text(int_arg(call, 0))); }

void handle_hexstr(Call& call) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  auto bits = static_cast<std::uint32_t>(int_arg(call, 0));  // the two's complement form
  std::string text;
  do {
    text.insert(text.begin(), kDigits[bits & 0xF]);
    bits >>= 4;
  } while (bits != 0);
  call.set_result(text);
}

void handle_exit(Call& call) { call.runtime().exit_program(short_arg(call, 0)); }

void handle_strcut(Call& call) {
  char* text = string_arg(call, 0);
  // A negative length keeps nothing, as a length of 0 does.
  const int length = std::max<int>(short_arg(call, 1), 0);
  if (static_cast<std::size_t>(length) < std::strlen(text)) text[length] = '\0';
  frame::sjis_trim(text, std::strlen(text));
}

}  // namespace builtins
