#include "diskdup/console.hpp"

#include <string>

#include "platform/machine.hpp"

namespace diskdup {

void Console::print(Msg id, std::initializer_list<FormatArg> args) { print_text(format(message(id), args)); }

void Console::print_text(std::string_view sjis) {
  machine_.check_break();
  std::string text;
  text.reserve(sjis.size() + 8);
  for (char c : sjis) {
    if (c == '\n') text += '\r';
    text += c;
  }
  machine_.write_console(text);
}

void Console::direct(std::uint8_t byte) { machine_.direct_console_io(byte); }

std::uint8_t Console::wait_any_key() {
  machine_.flush_keyboard();
  return machine_.read_char_checked();
}

}  // namespace diskdup
