#include "script/lexer.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "frame/runtime.hpp"
#include "script/syntax_tree.hpp"

namespace script {

using frame::ErrorCode;

namespace {

constexpr int kEscapeByte = 0x1B;
constexpr unsigned kMaxHexDigits = 2;
constexpr unsigned kMaxOctalDigits = 3;

struct Keyword {
  std::string_view text;
  int token;
};

// Keywords are lower case only: IF or Mod are names.
constexpr std::array<Keyword, 10> kKeywords = {{
    {"if", token::kIf},
    {"else", token::kElse},
    {"do", token::kDo},
    {"while", token::kWhile},
    {"goto", token::kGoto},
    {"break", token::kBreak},
    {"switch", token::kSwitch},
    {"case", token::kCase},
    {"default", token::kDefault},
    {"mod", token::kMod},
}};

bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_octal(int c) { return c >= '0' && c <= '7'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
bool is_name_part(int c) { return is_letter(c) || is_digit(c) || c == '_' || c == '.'; }

// Skipped in normal text: blanks, the control bytes other than the line feed (carriage return,
// Ctrl-Z and escape among them) and the bytes 0x80 to 0x9F, so a full-width character outside
// a literal loses its lead byte there. The reader never delivers a zero byte (it ends a line);
// should one come, it is skipped too rather than taken for the end of input.
bool is_skipped(int c) {
  return (c >= 0x00 && c <= 0x1F && c != '\n') || c == ' ' || (c >= 0x80 && c <= 0x9F);
}

// In a literal the bytes 0x80 to 0x9F take the next byte with them, whatever it is.
bool is_literal_lead(int c) { return c >= 0x80 && c <= 0x9F; }

bool is_sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

Lexer::Lexer(frame::Runtime& runtime, ByteSource& source, SourceObserver* observer)
    : runtime_(runtime), source_(source), observer_(observer) {}

int Lexer::end_inside(OpenSpan span) {
  if (observer_) observer_->input_ended_inside(span);
  return token::kEnd;
}

int Lexer::read_byte() {
  if (run_ == run_end_) {
    const std::string_view run = source_.next_bytes();
    run_position_ = source_.position();
    if (run.empty()) return kEndOfSource;
    run_ = run.data();
    run_end_ = run_ + run.size();
  }
  return static_cast<unsigned char>(*run_++);
}

int Lexer::take() {
  if (next_pending_ == pending_.size()) return read_byte();
  const int c = pending_[next_pending_++];
  if (next_pending_ == pending_.size()) {
    pending_.clear();
    next_pending_ = 0;
  }
  return c;
}

int Lexer::peek(std::size_t ahead) {
  if (ahead == 0 && next_pending_ == pending_.size() && run_ != run_end_)
    return static_cast<unsigned char>(*run_);
  while (pending_.size() - next_pending_ <= ahead) pending_.push_back(read_byte());
  return pending_[next_pending_ + ahead];
}

int Lexer::finish(int token) {
  peek();  // the byte behind the token is read before the position is taken
  if (token != token::kLineEnd) {
    previous_ = current_;
    current_ = run_position_;
    runtime_.set_error_position(previous_);
  }
  return token;
}

void Lexer::report_current_position() { runtime_.set_error_position(current_); }

int Lexer::next_token(TokenValue& value) {
  value = {};
  for (;;) {
    if (condition_ == Condition::comment) {
      if (!skip_block_comment()) return end_inside(OpenSpan::block_comment);
      continue;
    }
    if (condition_ == Condition::string) return scan_string(value);

    const int c = take();
    if (c == kEndOfSource) return token::kEnd;
    if (c == '\n') return finish(token::kLineEnd);
    if (is_skipped(c)) continue;
    if (is_letter(c) || c == '_' || c == kHiddenNameByte) return scan_name(c, value);
    if (is_digit(c)) return scan_number(c, value);

    // The two-byte operators, each of which is also a one-byte token alone.
    const auto pair = [&](int second, int both) {
      if (peek() != second) return finish(c);
      take();
      return finish(both);
    };
    switch (c) {
      case '"':
        condition_ = Condition::string;
        string_length_ = 0;
        if (observer_) observer_->span_opened(OpenSpan::string_literal, run_position_);
        continue;
      case '/':
        if (peek() == '*') {
          take();
          condition_ = Condition::comment;
          if (observer_) observer_->span_opened(OpenSpan::block_comment, run_position_);
          continue;
        }
        return finish(c);
      case '#':
        if (skip_line_comment()) continue;
        return finish(c);
      case '|':
        return pair('|', token::kOr);
      case '&':
        return pair('&', token::kAnd);
      case '!':
        return pair('=', token::kNotEqual);
      case '>':
        return pair('=', token::kGreaterEqual);
      case '<':
        return pair('=', token::kLessEqual);
      case '=':
        return pair('=', token::kEqual);
      case '~':
        return finish(token::kConcat);
      case ';':
        return finish(token::kSemicolon);
      default:
        return finish(c);
    }
  }
}

// A "#" and everything up to and including the next line feed, which therefore gives no line
// end token. Without a line feed in the rest of the input the "#" is a token of its own and
// the bytes behind it are scanned again.
bool Lexer::skip_line_comment() {
  std::vector<int> read;
  for (;;) {
    const int c = take();
    if (c == '\n') return true;
    read.push_back(c);
    if (c == kEndOfSource) break;
  }
  pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(next_pending_), read.begin(), read.end());
  return false;
}

// Skips to the "*/" that ends the comment; false when the input ends first.
bool Lexer::skip_block_comment() {
  for (;;) {
    const int c = take();
    if (c == kEndOfSource) return false;
    if (c == '*' && peek() == '/') {
      take();
      condition_ = Condition::normal;
      if (observer_) observer_->span_closed(OpenSpan::block_comment, run_position_);
      return true;
    }
  }
}

int Lexer::scan_name(int first, TokenValue& value) {
  std::string name(1, static_cast<char>(first));
  for (;;) {
    if (next_pending_ == pending_.size()) {
      // The part of the name in the run at hand, at once.
      const char* end = run_;
      while (end != run_end_ && is_name_part(static_cast<unsigned char>(*end))) ++end;
      name.append(run_, end);
      run_ = end;
    }
    if (!is_name_part(peek())) break;
    name += static_cast<char>(take());
  }
  if (first != kHiddenNameByte) {
    for (const auto& keyword : kKeywords)
      if (keyword.text == name) return finish(keyword.token);
  }
  // finish reads the byte behind the token, which can end the run (a dropped or refused line
  // after it): the text is taken only once nothing can fail before the caller holds it.
  const int token = finish(token::kName);
  value.text = new_text(runtime_, name);
  return token;
}

// Decimal: "0" alone or 1-9 then digits; octal: "0" then 0-7 digits; hexadecimal: "0x" or "0X"
// then hexadecimal digits. Longest match: 08 is 0 then 8, and 0x with no hexadecimal digit
// behind it is 0 then the name x. The value wraps in 32 bits without notice.
int Lexer::scan_number(int first, TokenValue& value) {
  std::uint32_t number = static_cast<std::uint32_t>(first - '0');
  if (first != '0') {
    while (is_digit(peek())) number = number * 10 + static_cast<std::uint32_t>(take() - '0');
  } else if ((peek() == 'x' || peek() == 'X') && is_hex(peek(1))) {
    take();
    while (is_hex(peek())) number = (number << 4) | static_cast<std::uint32_t>(hex_value(take()));
  } else {
    while (is_octal(peek())) number = (number << 3) | static_cast<std::uint32_t>(take() - '0');
  }
  value.number = static_cast<std::int32_t>(number);
  return finish(token::kInt);
}

void Lexer::collect(int byte) {
  if (string_length_ == kStringBufferBytes - 1) {
    // The literal is named by the line where it outgrows the buffer, not by an earlier token.
    runtime_.set_error_position(run_position_);
    runtime_.fatal_error(ErrorCode::string_too_long);
  }
  string_[string_length_++] = static_cast<char>(byte);
}

int Lexer::scan_string(TokenValue& value) {
  for (;;) {
    const int c = take();
    if (c == kEndOfSource) return end_inside(OpenSpan::string_literal);
    if (c == '"') break;
    if (c == '\n') continue;  // a literal may run over several lines; the breaks are dropped
    collect(c);
    if (is_literal_lead(c)) {
      const int trail = take();
      if (trail == kEndOfSource) return end_inside(OpenSpan::string_literal);
      collect(trail);
    } else if (c == '\\') {
      // The escaped character is collected with its backslash, so an escaped quote does not
      // end the literal. A line break is never escaped: it is dropped as everywhere in a
      // literal and the backslash stands alone (a quote on the next line still ends it).
      const int escaped = take();
      if (escaped == kEndOfSource) return end_inside(OpenSpan::string_literal);
      if (escaped == '\n') continue;
      collect(escaped);
      if (is_literal_lead(escaped)) {
        const int trail = take();
        if (trail == kEndOfSource) return end_inside(OpenSpan::string_literal);
        collect(trail);
      }
    }
  }
  if (observer_) observer_->span_closed(OpenSpan::string_literal, run_position_);
  string_[string_length_] = 0;
  unescape(string_.data());
  condition_ = Condition::normal;
  const int token = finish(token::kStr);  // reads ahead first: see scan_name
  value.text = new_text(runtime_, string_.data());
  return token;
}

std::size_t unescape(char* text) {
  auto* s = reinterpret_cast<unsigned char*>(text);
  std::size_t r = 0;
  std::size_t w = 0;
  while (s[r] != 0) {
    const unsigned char c = s[r];
    if (is_sjis_lead(c)) {
      // A lead byte right before the terminator is copied alone: the terminator is not a
      // trail byte to be copied past.
      s[w++] = s[r++];
      if (s[r] != 0) s[w++] = s[r++];
      continue;
    }
    if (c != '\\') {
      s[w++] = s[r++];
      continue;
    }
    const unsigned char after = s[r + 1];
    if (after == 0) {
      // A lone backslash at the end stays as it is.
      s[w++] = s[r++];
      continue;
    }
    if (after == 'x' || after == 'X') {
      r += 2;
      unsigned value = 0;
      unsigned digits = 0;
      while (digits < kMaxHexDigits && is_hex(s[r])) {
        value = value * 16 + static_cast<unsigned>(hex_value(s[r++]));
        ++digits;
      }
      if (digits > 0) s[w++] = static_cast<unsigned char>(value);
      continue;
    }
    if (is_octal(after)) {
      r += 1;
      unsigned value = 0;
      unsigned digits = 0;
      while (digits < kMaxOctalDigits && is_octal(s[r])) {
        value = value * 8 + static_cast<unsigned>(s[r++] - '0');
        ++digits;
      }
      s[w++] = static_cast<unsigned char>(value & 0xFF);
      continue;
    }
    unsigned char written = after;
    switch (after) {
      case '[':
        written = kEscapeByte;
        break;
      case 'a':
        written = 0x07;
        break;
      case 'b':
        written = 0x08;
        break;
      case 'f':
        written = 0x0C;
        break;
      case 'n':
        written = 0x0A;
        break;
      case 'r':
        written = 0x0D;
        break;
      case 't':
        written = 0x09;
        break;
      case 'v':
        written = 0x0B;
        break;
      default:
        break;  // the byte itself: a quote, a backslash, an unlisted letter, a lead byte
    }
    s[w++] = written;
    r += 2;
  }
  s[w] = 0;
  return w;
}

}  // namespace script
