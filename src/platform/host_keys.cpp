#include "platform/host_keys.hpp"

#include <optional>

#include "platform/sjis.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kDeleteByte = 0x7F;
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;

// ECMA-48 byte classes of a control sequence.
constexpr bool is_parameter_or_intermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x3F; }
constexpr bool is_final(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// The VT-style key numbers of ESC [ n ~.
constexpr int kInsertNumber = 2;
constexpr int kDeleteNumber = 3;
constexpr int kPageUpNumber = 5;
constexpr int kPageDownNumber = 6;
constexpr int kF11Number = 23;
constexpr int kF12Number = 24;
// Larger numbers mean no key we know; stops the parse from overflowing.
constexpr int kLargestKeyNumber = 999;

std::optional<KeyPress> arrow(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return KeyPress::of(EditKey::up);
    case 'B':
      return KeyPress::of(EditKey::down);
    case 'C':
      return KeyPress::of(EditKey::right);
    case 'D':
      return KeyPress::of(EditKey::left);
    default:
      return std::nullopt;
  }
}

// The first parameter of "n;m..." (modifiers follow the ';'); nullopt when the parameters are
// not plain numbers (private sequences such as ESC [ ? ...).
std::optional<int> first_parameter(std::string_view parameters) {
  int value = 0;
  for (char c : parameters) {
    if (c == ';') break;
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kLargestKeyNumber) return std::nullopt;
  }
  return value;
}

std::size_t utf8_length_from_lead(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::vector<KeyPress> HostKeyDecoder::feed(std::string_view bytes) {
  std::vector<KeyPress> out;
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    const bool follows_cr = after_cr_;
    after_cr_ = false;
    switch (state_) {
      case State::ground:
        if (b == kLineFeed && follows_cr) break;
        ground(b, out);
        break;
      case State::escape:
        if (b == '[') {
          state_ = State::csi, held_.clear(), overlong_ = false;
        } else if (b == 'O') {
          state_ = State::ss3, held_.clear(), overlong_ = false;
        } else {
          // ESC and then a key that starts no sequence (Alt+key, or two quick presses).
          out.push_back(KeyPress::byte(kEsc));
          state_ = State::ground;
          ground(b, out);
        }
        break;
      case State::csi:
        csi(b, out);
        break;
      case State::csi_linux_function:
        // The Linux console's F1..F5: ESC [ [ A..E. The machine has no use for them.
        state_ = State::ground;
        if (!is_final(b)) ground(b, out);
        break;
      case State::ss3:
        ss3(b, out);
        break;
      case State::utf8:
        utf8(b, out);
        break;
    }
  }
  return out;
}

std::vector<KeyPress> HostKeyDecoder::expire() {
  std::vector<KeyPress> out;
  if (state_ == State::escape) out.push_back(KeyPress::byte(kEsc));
  state_ = State::ground;
  held_.clear();
  after_cr_ = false;
  return out;
}

void HostKeyDecoder::ground(std::uint8_t b, std::vector<KeyPress>& out) {
  if (b == kEsc) {
    state_ = State::escape;
  } else if (b == kDeleteByte || b == kBackspace) {
    out.push_back(KeyPress::byte(kBackspace));
  } else if (b == kCarriageReturn || b == kLineFeed) {
    out.push_back(KeyPress::byte(kCarriageReturn));
    after_cr_ = b == kCarriageReturn;
  } else if (b == kCtrlCByte) {
    out.push_back(KeyPress::of(KeyKind::ctrl_c));
  } else if (b < 0x80) {
    out.push_back(KeyPress::byte(b));
  } else if (const std::size_t length = utf8_length_from_lead(b); length != 0) {
    state_ = State::utf8;
    utf8_length_ = length;
    held_.assign(1, static_cast<char>(b));
  }
  // Any other byte >= 0x80 cannot start a UTF-8 character: dropped.
}

void HostKeyDecoder::csi(std::uint8_t b, std::vector<KeyPress>& out) {
  if (b == '[' && held_.empty() && !overlong_) {
    state_ = State::csi_linux_function;
  } else if (is_parameter_or_intermediate(b)) {
    if (held_.size() < kMaxSequenceBytes) {
      held_.push_back(static_cast<char>(b));
    } else {
      overlong_ = true;
    }
  } else if (is_final(b)) {
    state_ = State::ground;
    if (!overlong_) finish_csi(b, out);
  } else {
    // A control byte or a non-ASCII byte cannot be part of the sequence: the sequence is
    // broken off and the byte means what it means on its own (a new ESC, Ctrl+C, ...).
    state_ = State::ground;
    ground(b, out);
  }
}

void HostKeyDecoder::finish_csi(std::uint8_t final_byte, std::vector<KeyPress>& out) {
  const auto number = first_parameter(held_);
  if (!number) return;
  if (auto key = arrow(final_byte)) {
    out.push_back(*key);
    return;
  }
  if (final_byte == 'P' && held_.empty()) {  // Pause on the Linux console
    out.push_back(KeyPress::of(KeyKind::stop));
    return;
  }
  if (final_byte != '~') return;
  switch (*number) {
    case kInsertNumber:
      out.push_back(KeyPress::of(EditKey::ins));
      break;
    case kDeleteNumber:
      out.push_back(KeyPress::of(EditKey::del));
      break;
    // ROLL UP brings later lines into view, as Page Down does.
    case kPageDownNumber:
      out.push_back(KeyPress::of(EditKey::roll_up));
      break;
    case kPageUpNumber:
      out.push_back(KeyPress::of(EditKey::roll_down));
      break;
    case kF11Number:
      out.push_back(KeyPress::of(KeyKind::machine_menu));
      break;
    case kF12Number:
      out.push_back(KeyPress::of(KeyKind::stop));
      break;
    default:
      break;
  }
}

void HostKeyDecoder::ss3(std::uint8_t b, std::vector<KeyPress>& out) {
  if (is_parameter_or_intermediate(b)) {
    // Some terminals put modifiers here (ESC O 5 A); they do not change the key.
    if (held_.size() < kMaxSequenceBytes) {
      held_.push_back(static_cast<char>(b));
    } else {
      overlong_ = true;
    }
    return;
  }
  state_ = State::ground;
  if (!is_final(b)) {
    ground(b, out);
    return;
  }
  if (overlong_) return;
  if (auto key = arrow(b)) {
    out.push_back(*key);
  } else if (b == 'M') {  // Enter on the keypad in application mode
    out.push_back(KeyPress::byte(kCarriageReturn));
  }
}

void HostKeyDecoder::utf8(std::uint8_t b, std::vector<KeyPress>& out) {
  if ((b & 0xC0) != 0x80) {
    // The character was cut short: drop it, and take the byte afresh.
    state_ = State::ground;
    ground(b, out);
    return;
  }
  held_.push_back(static_cast<char>(b));
  if (held_.size() < utf8_length_) return;
  state_ = State::ground;
  // The converter refuses overlong forms and surrogates, so they are dropped with the
  // characters that have no Shift-JIS form.
  const auto sjis = sjis::from_utf8(held_);
  if (sjis && (sjis->size() == 1 || (sjis->size() == 2 && sjis::is_lead((*sjis)[0])))) {
    out.push_back(KeyPress::character(*sjis));
  }
}

}  // namespace platform
