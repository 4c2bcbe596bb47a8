#include "frame/edit_field.hpp"

#include <cstring>
#include <vector>

#include "frame/console.hpp"
#include "platform/sjis.hpp"

namespace frame {
namespace {

constexpr int kReturn = 0x0D;
constexpr int kBackspace = 0x08;
constexpr std::uint8_t kBell = 0x07;
constexpr std::uint8_t kCellRight = 0x0C;

int char_bytes(const char* buf, int i) { return platform::sjis::is_lead(buf[i]) ? 2 : 1; }

void field_draw(Console& console, const char* buf, int size, int cursor, FieldMode mode) {
  const bool bracket = mode == FieldMode::bracket;
  console.cursor_hide();
  console.cursor_restore();
  if (bracket) console.con_putc('[');
  const char* p = buf;
  for (int cell = 0; cell < size; ++cell) {
    if (*p != 0) {
      console.con_putc(static_cast<std::uint8_t>(*p++));
    } else {
      console.con_putc(bracket ? '_' : 0x00);
    }
  }
  if (bracket) console.con_putc(']');
  console.cursor_restore();
  if (bracket) console.con_putc('[');
  for (int i = 0; i < cursor; ++i) console.con_putc(kCellRight);
  console.cursor_show();
}

}  // namespace

int field_prev(const char* buf, int i) {
  if (i == 0) return 0;
  const int j = i - 1;
  int k = 0;
  while (k < j) k += char_bytes(buf, k);
  return k == j ? j : j - 1;  // the byte before the cursor is a trail byte
}

int field_next(const char* buf, int i, int size) {
  const int length = static_cast<int>(std::strlen(buf));
  if (i == size - 1 || i >= length) return i;
  if (!platform::sjis::is_lead(buf[i])) return i + 1;
  return i >= size - 2 ? i : i + 2;
}

void field_delete(char* buf, int i) {
  if (buf[i] == 0) return;
  const int n = char_bytes(buf, i);
  const std::size_t rest = std::strlen(buf + i + n) + 1;  // the terminator too
  std::memmove(buf + i, buf + i + n, rest);
}

std::string edit_field(Console& console, std::string_view init, int size, FieldMode mode,
                       const std::function<void(int)>& control_key) {
  // Room for size bytes, the terminator, and the byte an insertion moves along with it.
  std::vector<char> storage(static_cast<std::size_t>(size) + 2, 0);
  char* buf = storage.data();
  init = init.substr(0, init.find('\0'));
  const int n = static_cast<int>(std::min<std::size_t>(init.size(), static_cast<std::size_t>(size)));
  init.copy(buf, static_cast<std::size_t>(n));
  buf[n] = 0;
  sjis_trim(buf, static_cast<std::size_t>(n));

  int cursor = 0;
  if (mode == FieldMode::bracket) {
    const int bytes = static_cast<int>(std::strlen(buf));
    for (int i = 0; i < bytes; ++i) cursor = field_next(buf, cursor, size);
  }
  for (;;) {
    field_draw(console, buf, size, cursor, mode);
    const int k = console.key_wait();
    if (k == kReturn) return std::string(buf);
    if (k == kKeyLeft) {
      cursor = field_prev(buf, cursor);
    } else if (k == kKeyRight) {
      cursor = field_next(buf, cursor, size);
    } else if (k == kKeyDelete) {
      field_delete(buf, cursor);
    } else if (k == kBackspace) {
      cursor = field_prev(buf, cursor);
      field_delete(buf, cursor);
    } else if (k < 0x20) {
      if (control_key) control_key(k);
    } else {
      const int w = k > 0xFF ? 2 : 1;
      int t = static_cast<int>(std::strlen(buf));
      // In plain mode the character at the cursor is going to be replaced.
      if (mode == FieldMode::plain && buf[cursor] != 0) t -= char_bytes(buf, cursor);
      if (t + w > size) {
        console.con_putc(kBell);
        continue;
      }
      if (mode == FieldMode::plain) field_delete(buf, cursor);
      std::memmove(buf + cursor + w, buf + cursor, std::strlen(buf + cursor) + 1);
      if (w == 2) {
        buf[cursor] = static_cast<char>(k >> 8);
        buf[cursor + 1] = static_cast<char>(k & 0xFF);
      } else {
        buf[cursor] = static_cast<char>(k);
      }
      cursor = field_next(buf, cursor, size);
    }
  }
}

}  // namespace frame
