#include "frame/critical_prompt.hpp"

#include <cctype>
#include <string>

#include "frame/messages.hpp"
#include "frame/runtime.hpp"
#include "frame/text_window.hpp"

namespace frame {
namespace {

constexpr std::uint16_t kNotADiskBit = 0x8000;
constexpr std::uint16_t kDriveBits = 0x000F;
constexpr std::size_t kDriveLetterByte = 9;
constexpr char kBoxVertical[] = "\x86\xa5";
constexpr char kBoxHorizontal[] = "\x86\xa3";

// One edge of the box: the left corner, horizontal lines, the right corner.
void draw_edge(TextWindows& windows, int row, int w, const char* left, const char* right) {
  windows.text_at(39 - w / 2, row, left, ATTR_NORMAL, 3);
  int i = 2;
  for (; i < w - 2; i += 2) windows.text_at(40 - w / 2 + i, row, kBoxHorizontal, ATTR_NORMAL, 2);
  windows.text_at(40 - w / 2 + i, row, right, ATTR_NORMAL, 3);
}

}  // namespace

platform::CriticalAction critical_prompt(Runtime& runtime, TextWindows& windows,
                                         const platform::CriticalError& error) {
  windows.rows_save(kPromptFirstRow, 0);
  std::string drive_text;
  if ((error.deverror & kNotADiskBit) == 0) {
    drive_text = std::string(message(Message::critical_drive));
    drive_text[kDriveLetterByte] = static_cast<char>('A' + (error.deverror & kDriveBits));
    drive_text[kDriveLetterByte + 1] = ':';
  }
  const std::string line = std::string(" ") + kBoxVertical + " " +
                           fill(message(Message::critical_error), {drive_text}) + kBoxVertical + " ";
  const int length = static_cast<int>(line.size());
  const int w = length - 2;
  draw_edge(windows, kPromptFirstRow, w, " \x86\xb1", "\x86\xb5 ");
  windows.text_at(39 - w / 2, kPromptFirstRow + 1, line, ATTR_NORMAL, length);
  draw_edge(windows, kPromptFirstRow + 2, w, " \x86\xb9", "\x86\xbd ");

  int key;
  do {
    const Runtime::PromptWait waiting(runtime);
    key = std::toupper(runtime.console().con_raw(0xFF));
  } while (key != 'A' && key != 'R' && key != kCtrlC);

  windows.rows_restore(kPromptFirstRow, 0);
  if (key == 'R') return platform::CriticalAction::retry;
  runtime.exit_program(1);
  return platform::CriticalAction::abort;  // not reached: the exit routine ends the program
}

}  // namespace frame
