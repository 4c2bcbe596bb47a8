// The one-line input field through which the question built-ins and the script list read the
// user's answer. The caller places the cursor on the field's first cell and saves that
// position first: the field redraws itself from the saved cursor position.
//
// The text is Shift-JIS in a buffer of size + 1 bytes; the cursor is a byte index that always
// points at the start of a character. A full-width character is two bytes and two cells, so
// the byte index is also the cell offset.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace frame {

class Console;

enum class FieldMode { plain = 0, bracket = 1 };

// Lets the user edit init (cut to size bytes, never half a character) and returns the text
// when Return is pressed. Only Return ends it; Ctrl-C ends the program. A control key that the
// field does not use goes to control_key when there is one (the script list's SETUP.INI
// choice), and is ignored otherwise.
std::string edit_field(Console& console, std::string_view init, int size, FieldMode mode,
                       const std::function<void(int)>& control_key = {});

// The cursor steps of the field, on a zero-terminated buffer.
int field_prev(const char* buf, int i);
int field_next(const char* buf, int i, int size);
void field_delete(char* buf, int i);

}  // namespace frame
