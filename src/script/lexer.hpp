// The lexer: cuts the reader's byte stream into the tokens of the i-script language, one per
// call, each with a value and a source position.
//
// Contract:
// - Longest match: at each point the longest text that forms a token is taken; where two forms
//   match the same text the keyword wins over the name.
// - Three conditions: normal text, inside a block comment ("/*" to "*/", not nested), inside a
//   string literal (double quote to double quote). The end of input returns token 0 at once in
//   every condition, so an unterminated comment or literal ends the program text there.
// - No lexical errors: a byte that starts no token is skipped (blanks, control bytes, 0x80 to
//   0x9F) or comes back as a one-byte token that the grammar rejects. The one failure raised
//   here is a literal whose raw text passes the collecting buffer: string_too_long.
// - Every token is returned after the byte behind it has been read (and no further, except
//   where longest match had to look two bytes ahead), so its position is that of the line in
//   which it ends.
// - Error position: two registers, current and previous. Each returned token other than a line
//   end or the end of input moves current to previous and takes the reader position as the new
//   current; the program's error position is then set to previous. Syntax-tree nodes are
//   stamped with it, so a node carries the position of the next-to-last token read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "frame/error_position.hpp"
#include "script/source_observer.hpp"

namespace frame {
class Runtime;
}

namespace script {

// What the lexer reads: the source's bytes, 0..255, in runs.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The bytes from the next one on, at least one, none of them past a line feed; an empty run
  // once the source has ended, for good. The bytes stay valid until the next call.
  virtual std::string_view next_bytes() = 0;
  // The file index and line of the bytes last delivered: it changes only as a run is.
  virtual frame::ErrorPosition position() const = 0;
};

// The byte a source gives after its end.
constexpr int kEndOfSource = -1;

// Token numbers as the parser sees them. They share one numbering with the node kinds, value
// kinds and opcodes; a single byte that is no other token is its own number (1..255).
namespace token {
constexpr int kEnd = 0;
constexpr int kInt = 259;
constexpr int kStr = 260;
constexpr int kSemicolon = 264;
constexpr int kLineEnd = 265;
constexpr int kName = 266;
constexpr int kIf = 275;
constexpr int kElse = 276;
constexpr int kDo = 277;
constexpr int kWhile = 278;
constexpr int kGoto = 279;
constexpr int kBreak = 280;
constexpr int kSwitch = 281;
constexpr int kCase = 282;
constexpr int kDefault = 283;
constexpr int kOr = 284;
constexpr int kAnd = 285;
constexpr int kNotEqual = 286;
constexpr int kGreaterEqual = 287;
constexpr int kLessEqual = 288;
constexpr int kEqual = 289;
constexpr int kConcat = 290;  // "~"
constexpr int kMod = 291;
}  // namespace token

// The value of the token last returned.
struct TokenValue {
  std::int32_t number = 0;  // integer constants
  char* text = nullptr;     // names and strings: a tree-memory text (new_text) the receiver owns
};

// The string collecting buffer: a literal collects at most 273 bytes of raw text (escape
// sequences counted before they are turned into bytes) and a terminator.
constexpr std::size_t kStringBufferBytes = 274;

// The hidden-name byte: only the built-in prologue and epilogue can type it.
constexpr unsigned char kHiddenNameByte = 0x7F;

class Lexer {
 public:
  // The observer, when given, hears where string literals and block comments open and close.
  Lexer(frame::Runtime& runtime, ByteSource& source, SourceObserver* observer = nullptr);

  // The next token number (0 at the end of input); sets value and the error position.
  int next_token(TokenValue& value);
  // Moves the current register into the error position: the parser does so before it reports
  // a syntax error, so that the error names the line of the offending token.
  void report_current_position();

 private:
  enum class Condition { normal, comment, string };

  int read_byte();
  int take();
  int peek(std::size_t ahead = 0);
  int finish(int token);
  bool skip_line_comment();
  bool skip_block_comment();
  int scan_name(int first, TokenValue& value);
  int scan_number(int first, TokenValue& value);
  int scan_string(TokenValue& value);
  void collect(int byte);
  int end_inside(OpenSpan span);

  frame::Runtime& runtime_;
  ByteSource& source_;
  SourceObserver* observer_;
  Condition condition_ = Condition::normal;
  // The source's run, from the next byte not read on, and its position.
  const char* run_ = nullptr;
  const char* run_end_ = nullptr;
  frame::ErrorPosition run_position_;
  // Bytes read ahead of the scan, in order, from next_pending_ on; they come before the run's.
  std::vector<int> pending_;
  std::size_t next_pending_ = 0;
  std::array<char, kStringBufferBytes> string_{};
  std::size_t string_length_ = 0;
  frame::ErrorPosition current_;
  frame::ErrorPosition previous_;
};

// Turns the escape sequences of a zero-terminated text into bytes, in place; returns the new
// length. Two-byte Shift-JIS characters are copied whole. Used on every string literal and on
// the values the script list reads from script heads.
std::size_t unescape(char* text);

}  // namespace script
