#include "platform/screen_output.hpp"

namespace platform {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

enum class TextView : std::uint8_t { memory, seen };

std::string row_text(const TextScreen& screen, int y, TextView view) {
  const RowKinds kinds = screen.classify_row(y);
  std::string text;
  for (int x = 0; x < kScreenColumns; ++x) {
    const CellKind kind = kinds[x];
    if (kind == CellKind::wide_right) continue;
    const CellCode code = screen.code_at(x, y);
    const bool hidden = view == TextView::seen && !attr::shown(screen.attribute_at(x, y));
    if (hidden) {
      text.append(kind == CellKind::wide_left ? 2 : 1, ' ');
    } else if (kind == CellKind::one_byte && code.first == 0) {
      text += ' ';
    } else if (kind == CellKind::one_byte && is_control_code(code) && view == TextView::seen) {
      text += ' ';
    } else {
      text += character_utf8(code, kind);
    }
  }
  const auto end = text.find_last_not_of(' ');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

void append_json_string(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\u00";
          out += kHexDigits[b >> 4];
          out += kHexDigits[b & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string snapshot_json(const TextScreen& screen) {
  const Cursor& cursor = screen.cursor();
  std::string out = "{\"width\":" + std::to_string(kScreenColumns) +
                    ",\"height\":" + std::to_string(screen.rows()) +
                    ",\"cursor\":{\"x\":" + std::to_string(cursor.x) + ",\"y\":" + std::to_string(cursor.y) +
                    ",\"visible\":" + (cursor.visible ? "true" : "false") + "},\"text\":[";
  for (int y = 0; y < screen.rows(); ++y) {
    if (y > 0) out += ',';
    append_json_string(out, row_text(screen, y, TextView::memory));
  }
  out += "],\"attr\":[";
  for (int y = 0; y < screen.rows(); ++y) {
    if (y > 0) out += ',';
    out += '"';
    for (int x = 0; x < kScreenColumns; ++x) {
      const std::uint8_t a = screen.attribute_at(x, y);
      out += kHexDigits[a >> 4];
      out += kHexDigits[a & 0xF];
    }
    out += '"';
  }
  out += "]}";
  return out;
}

std::string plain_text(const TextScreen& screen) {
  std::string out;
  std::size_t kept = 0;  // length of out up to its last row that is not empty
  for (int y = 0; y < screen.text_rows(); ++y) {
    const std::string text = row_text(screen, y, TextView::seen);
    out += text;
    out += '\n';
    if (!text.empty()) kept = out.size();
  }
  out.resize(kept);
  return out;
}

}  // namespace platform
