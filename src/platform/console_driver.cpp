#include "platform/console_driver.hpp"

#include <algorithm>

#include "platform/sjis.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kBs = 0x08;
constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCursorRight = 0x0C;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kPrivateMarker = '>';
constexpr int kLastColumn = kScreenColumns - 1;
constexpr int kTabStop = 8;  // tab stops at every multiple of 8 columns

constexpr bool is_trail(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
constexpr bool is_intermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
constexpr bool is_parameter_byte(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
constexpr bool is_final(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
constexpr bool is_escape_final(std::uint8_t b) { return b >= 0x30 && b <= 0x7E; }

// ESC [ m: the machine's colour numbers run in ANSI order (bit 0 red, bit 1 green, bit 2
// blue); the attribute byte keeps them as G R B.
constexpr int machine_colour(int ansi) {
  return ((ansi & 1) ? attr::kRed : 0) | ((ansi & 2) ? attr::kGreen : 0) | ((ansi & 4) ? attr::kBlue : 0);
}

}  // namespace

ConsoleDriver::ConsoleDriver(TextScreen& screen) : screen_(screen) {}

void ConsoleDriver::write(std::uint8_t b) {
  if (log_) {
    const char c = static_cast<char>(b);
    log_(std::string_view(&c, 1));
  }
  interpret(b);
}

void ConsoleDriver::write(std::string_view bytes) {
  if (log_ && !bytes.empty()) log_(bytes);
  for (const char c : bytes) interpret(static_cast<std::uint8_t>(c));
}

void ConsoleDriver::interpret(std::uint8_t b) {
  if (state_ != State::text && sequence_byte(b)) return;
  if (control_byte(b)) return;
  if (sjis::is_lead(b)) {
    lead_ = b;
    state_ = State::trail;
    return;
  }
  put_character(one_byte_code(b), 1);
}

bool ConsoleDriver::sequence_byte(std::uint8_t b) {
  switch (state_) {
    case State::trail:
      state_ = State::text;
      if (is_trail(b)) {
        put_character(full_width_code(lead_, b), 2);
        return true;
      }
      put_character(one_byte_code(lead_), 1);
      return false;  // b is taken on its own
    case State::escape:
      if (b == '[') {
        state_ = State::csi;
        sequence_bytes_ = 1;
        private_marker_ = false;
        malformed_ = false;
        parameter_count_ = 0;
        return true;
      }
      if (b == kEsc) return true;
      if (is_intermediate(b)) {
        state_ = State::escape_intermediate;
        sequence_bytes_ = 1;
        return true;
      }
      state_ = State::text;
      return is_escape_final(b);
    case State::escape_intermediate:
      if (b == kEsc) {
        state_ = State::escape;
        return true;
      }
      if (is_intermediate(b) && ++sequence_bytes_ < kMaxSequenceBytes) return true;
      state_ = State::text;
      return is_escape_final(b);
    case State::csi:
      csi_byte(b);
      return true;
    case State::text:
      break;
  }
  return false;
}

bool ConsoleDriver::control_byte(std::uint8_t b) {
  switch (b) {
    case kEsc:
      state_ = State::escape;
      return true;
    case kCr:
      wrap_pending_ = false;
      screen_.set_cursor(0, screen_.cursor().y);
      return true;
    case kLf:
      wrap_pending_ = false;
      line_feed();
      return true;
    case kBs:
      wrap_pending_ = false;
      screen_.set_cursor(screen_.cursor().x - 1, screen_.cursor().y);
      return true;
    case kCursorRight:
      wrap_pending_ = false;
      screen_.set_cursor(screen_.cursor().x + 1, screen_.cursor().y);
      return true;
    case kTab:
      // The cells passed keep what they hold. A tab never leaves its row: from the last tab
      // stop on it stops at the last column, as 0x0C does, and the next character goes there.
      wrap_pending_ = false;
      screen_.set_cursor(std::min((screen_.cursor().x / kTabStop + 1) * kTabStop, kLastColumn),
                         screen_.cursor().y);
      return true;
    case kBel:
      if (bell_) bell_();
      return true;
    default:
      // The other control bytes do nothing; byte 0 takes a cell as a character does.
      return b != 0 && b < 0x20;
  }
}

void ConsoleDriver::take_pending_wrap() {
  if (!wrap_pending_) return;
  wrap_pending_ = false;
  if (screen_.cursor().x != kLastColumn) return;  // someone else moved the cursor since
  screen_.set_cursor(0, screen_.cursor().y);
  line_feed();
}

void ConsoleDriver::put_character(CellCode code, int cells) {
  take_pending_wrap();
  if (cells == 2 && screen_.cursor().x == kLastColumn) {
    screen_.set_cursor(0, screen_.cursor().y);
    line_feed();
  }
  const Cursor at = screen_.cursor();
  for (int i = 0; i < cells; ++i) screen_.put(at.x + i, at.y, code, attribute_);
  const int next = at.x + cells;
  screen_.set_cursor(std::min(next, kLastColumn), at.y);
  wrap_pending_ = next > kLastColumn;
}

void ConsoleDriver::line_feed() {
  const Cursor at = screen_.cursor();
  if (at.y + 1 < screen_.text_rows()) {
    screen_.set_cursor(at.x, at.y + 1);
  } else {
    screen_.delete_rows(0, 1);
  }
}

void ConsoleDriver::csi_byte(std::uint8_t b) {
  if (b == kEsc) {
    state_ = State::escape;
    return;
  }
  if (b < 0x20 || b > 0x7E) {
    // Interrupted: the sequence is dropped and the byte stands on its own.
    state_ = State::text;
    interpret(b);
    return;
  }
  if (++sequence_bytes_ > kMaxSequenceBytes) {
    state_ = State::text;
    interpret(b);
    return;
  }
  if (is_final(b)) {
    state_ = State::text;
    if (!malformed_) run_csi(b);
    return;
  }
  if (is_intermediate(b)) {
    malformed_ = true;
    return;
  }
  if (b >= '0' && b <= '9') {
    if (parameter_count_ == 0) parameters_[parameter_count_++] = -1;
    int& value = parameters_[parameter_count_ - 1];
    value = std::min(std::max(value, 0) * 10 + (b - '0'), kMaxParameterValue);
    return;
  }
  if (b == ';') {
    if (parameter_count_ == 0) parameters_[parameter_count_++] = -1;
    if (parameter_count_ == kMaxParameters) {
      malformed_ = true;
      return;
    }
    parameters_[parameter_count_++] = -1;
    return;
  }
  if (b == kPrivateMarker && sequence_bytes_ == 2) {
    private_marker_ = true;
    return;
  }
  // ':' and the other private markers, or a marker out of place.
  if (is_parameter_byte(b)) malformed_ = true;
}

int ConsoleDriver::parameter(int index, int missing) const {
  if (index >= parameter_count_ || parameters_[index] <= 0) return missing;
  return parameters_[index];
}

int ConsoleDriver::count_parameter() const { return parameter(0, 1); }

void ConsoleDriver::run_csi(std::uint8_t final_byte) {
  if (private_marker_) {
    run_private(final_byte);
    return;
  }
  const Cursor at = screen_.cursor();
  switch (final_byte) {
    case 'A':
      screen_.set_cursor(at.x, at.y - count_parameter());
      break;
    case 'B':
      screen_.set_cursor(at.x, at.y + count_parameter());
      break;
    case 'C':
      screen_.set_cursor(at.x + count_parameter(), at.y);
      break;
    case 'D':
      screen_.set_cursor(at.x - count_parameter(), at.y);
      break;
    case 'H':
    case 'f':
      screen_.set_cursor(parameter(1, 1) - 1, parameter(0, 1) - 1);
      break;
    case 'J':
      erase_display(parameter_count_ == 0 ? 0 : std::max(parameters_[0], 0));
      break;
    case 'K':
      erase_line(parameter_count_ == 0 ? 0 : std::max(parameters_[0], 0));
      break;
    case 'L':
      screen_.insert_rows(at.y, count_parameter());
      screen_.set_cursor(0, at.y);
      break;
    case 'M':
      screen_.delete_rows(at.y, count_parameter());
      screen_.set_cursor(0, at.y);
      break;
    case 'm':
      set_attributes();
      return;  // a pending wrap stays pending
    case 's':
      saved_x_ = at.x;
      saved_y_ = at.y;
      return;
    case 'u':
      screen_.set_cursor(saved_x_, saved_y_);
      break;
    default:
      return;  // unknown: swallowed, nothing changes
  }
  wrap_pending_ = false;
}

void ConsoleDriver::run_private(std::uint8_t final_byte) {
  if (parameter_count_ != 1) return;
  const int which = parameters_[0];
  if (which == 1 && (final_byte == 'h' || final_byte == 'l')) {
    screen_.set_function_key_line(final_byte == 'l');
  } else if (which == 3 && final_byte == 'h') {
    screen_.set_line_mode(LineMode::rows20);
  } else if (which == 3 && final_byte == 'l') {
    screen_.set_line_mode(LineMode::rows25);
  } else if (which == 3 && final_byte == 'n') {
    screen_.set_line_mode(LineMode::rows20_high_resolution);
  } else if (which == 5 && (final_byte == 'h' || final_byte == 'l')) {
    screen_.set_cursor_visible(final_byte == 'l');
    return;
  } else {
    return;
  }
  wrap_pending_ = false;
}

void ConsoleDriver::set_attributes() {
  if (parameter_count_ == 0) {
    attribute_ = attr::kNormal;
    return;
  }
  for (int i = 0; i < parameter_count_; ++i) {
    const int p = std::max(parameters_[i], 0);
    if (p == 0) {
      attribute_ = attr::kNormal;
    } else if (p == 4) {
      attribute_ |= attr::kUnderline;
    } else if (p == 5) {
      attribute_ |= attr::kBlink;
    } else if (p == 7) {
      attribute_ |= attr::kReverse;
    } else if (p == 8) {
      attribute_ &= static_cast<std::uint8_t>(~attr::kShown);
    } else if (p >= 30 && p <= 37) {
      attribute_ = attr::with_colour(attribute_, machine_colour(p - 30));
    } else if (p >= 40 && p <= 47) {
      attribute_ = attr::with_colour(attribute_, machine_colour(p - 40)) | attr::kReverse;
    }
    // 1 and 22 (intensity) and any other number leave the attribute as it is.
  }
}

void ConsoleDriver::erase_display(int mode) {
  const Cursor at = screen_.cursor();
  const int area = screen_.text_rows() * kScreenColumns;
  const int here = at.y * kScreenColumns + at.x;
  if (mode == 0) {
    screen_.erase(at.x, at.y, area - here);
  } else if (mode == 1) {
    screen_.erase(0, 0, here + 1);
  } else if (mode == 2) {
    screen_.erase(0, 0, area);
    screen_.set_cursor(0, 0);
  }
}

void ConsoleDriver::erase_line(int mode) {
  const Cursor at = screen_.cursor();
  if (mode == 0) {
    screen_.erase(at.x, at.y, kScreenColumns - at.x);
  } else if (mode == 1) {
    screen_.erase(0, at.y, at.x + 1);
  } else if (mode == 2) {
    screen_.erase(0, at.y, kScreenColumns);
  }
}

void ConsoleDriver::adopt_state(const ConsoleState& state) {
  attribute_ = state.attribute;
  saved_x_ = state.saved_x;
  saved_y_ = state.saved_y;
  wrap_pending_ = state.wrap_pending;
}

}  // namespace platform
