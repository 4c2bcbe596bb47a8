// The reader: delivers to the lexer, one byte at a time, the text that is compiled: the
// built-in prologue, the main script with every included file spliced in at its include line,
// then the built-in epilogue.
//
// Contract:
// - Source files are opened through the DOS file services and read in DOS text mode: a
//   carriage return before a line feed is dropped and a Ctrl-Z byte ends the file. Only one
//   source file is open at a time; an include closes its parent after noting where to resume.
// - Every file opened gets the next entry of the program's file table (64 entries, never
//   reused); entry k has file index k. Lines are counted per file in the entry.
// - A line of a file holds at most 255 bytes, its line feed included; a longer one is the error
//   line_too_long (frame/messages.hpp names the error codes). A last line without a line feed
//   is delivered with one, so that its statement is ended.
// - An include line ( include("NAME") ) opens NAME in the next entry and is itself read as
//   ";\n". A name without "\" or ":" is looked for in the script directory. A file that cannot
//   be opened, or a path that does not fit the 80-byte name, is cannot_include; a 65th source
//   file is too_many_include. A parent that cannot be reopened after its include has ended is
//   cannot_include too.
// - The dot rule: a line of a script file whose first byte after blanks is "." sets the bit of
//   the system variable named there in the declaration mask while no include has been opened
//   (an unknown name is undefined_system_variable); after the first include such a line is
//   read as "\n".
// - Reader errors are reported at the error position the lexer last set.
// - Reader position: the current file index and that entry's line; line 0 during the
//   prologue, the main script's last line during the epilogue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "frame/file_table.hpp"
#include "frame/fixed_text.hpp"
#include "frame/runtime.hpp"
#include "platform/dos_file.hpp"
#include "platform/text_reader.hpp"
#include "script/lexer.hpp"
#include "script/source_observer.hpp"

namespace script {

constexpr std::size_t kMaxLineBytes = 255;  // a line with its line feed
// The line, a line feed supplied after a last line that had none, and the terminator.
constexpr std::size_t kLineBufferBytes = kMaxLineBytes + 2;
constexpr std::size_t kIncludePathBytes = 80;   // terminator included, as the entry's name
constexpr std::size_t kSourceReadBytes = 4096;  // a whole script takes few DOS reads

class Reader : public ByteSource {
 public:
  // The observer, when given, hears of every change of text origin and every dropped line.
  explicit Reader(frame::Runtime& runtime, SourceObserver* observer = nullptr);

  // Opens a source file in the next file table entry and makes it current. Returns the new
  // file count, or -1 when the file cannot be opened (the count is not raised). The main
  // script is opened so by start-up before the first byte is asked for.
  int open_source(std::string_view path);
  // The next source byte 0..255, or kEndOfSource once the epilogue is used up. A zero byte
  // after the first of a line ends the line: the rest of it is never delivered.
  int next_char();
  // The bytes next_char would deliver up to the end of the current line.
  std::string_view next_bytes() override;
  frame::ErrorPosition position() const override;
  int file_count() const { return file_count_; }
  // The declaration mask: bit n is set when the main script assigns system variable n (its row
  // in vm/system_variables.hpp) at the start of a line; start-up reads it after the parse.
  std::uint32_t declarations() const { return declarations_; }

 private:
  enum class Phase { prologue, file, epilogue };
  enum class IncludeLine { none, found, too_long };

  bool fetch_line();
  bool read_raw_line();
  bool read_file_line();
  bool read_epilogue_line();
  void apply_dot_rule(std::size_t length);
  IncludeLine parse_include();
  bool resume_parent();
  void set_line(std::string_view text);
  frame::FileEntry& entry() { return runtime_.file_table()[current_]; }

  void enter(Phase phase);
  // The source file: opened (and moved to offset) as the current one, or closed.
  bool open_file(std::string_view path);
  bool seek_file(std::uint32_t offset);
  void close_file();
  int peek_file() { return text_ ? text_->peek() : platform::TextReader::kEnd; }

  frame::Runtime& runtime_;
  SourceObserver* observer_;
  platform::DosFile file_;
  std::optional<platform::TextReader> text_;  // on file_ while it is open
  Phase phase_ = Phase::prologue;
  int file_count_ = 0;
  std::uint32_t declarations_ = 0;
  int current_ = 0;  // the current entry, once one was taken
  bool has_entry_ = false;
  std::size_t prologue_next_ = 0;
  std::size_t epilogue_next_ = 0;
  std::array<char, kLineBufferBytes> line_{};
  bool has_line_ = false;
  std::size_t read_index_ = 0;
  frame::FixedText<kIncludePathBytes> include_path_;
};

}  // namespace script
