#include "script/reader.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "frame/paths.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "script/source_texts.hpp"
#include "vm/system_variables.hpp"

namespace script {

using frame::ErrorCode;

namespace {

constexpr std::string_view kIncludeKeyword = "include";
constexpr std::string_view kIncludeReplacement = ";\n";  // still ends the statement before it

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Reader::Reader(frame::Runtime& runtime, SourceObserver* observer) : runtime_(runtime), observer_(observer) {}

bool Reader::open_file(std::string_view path) {
  close_file();
  auto opened = platform::DosFile::open(runtime_.machine().files(), path, platform::OpenAccess::read);
  if (!opened.ok()) return false;
  file_ = std::move(opened.value);
  text_.emplace(file_, kSourceReadBytes);
  return true;
}

bool Reader::seek_file(std::uint32_t offset) { return text_ && text_->seek(offset); }

void Reader::close_file() {
  text_.reset();
  // A source file is only read: there is nothing a failed close could lose.
  file_.close();
}

void Reader::enter(Phase phase) {
  phase_ = phase;
  if (!observer_) return;
  observer_->origin_changed(phase == Phase::file ? TextOrigin::script : TextOrigin::epilogue);
}

frame::ErrorPosition Reader::position() const {
  if (!has_entry_) return {};
  const frame::FileEntry& current = runtime_.file_table()[current_];
  return {static_cast<std::uint16_t>(current_), current.line};
}

int Reader::open_source(std::string_view path) {
  if (file_count_ == static_cast<int>(frame::kMaxSourceFiles))
    runtime_.fatal_error(ErrorCode::too_many_include);

  std::int16_t parent = -1;
  if (file_.is_open()) {
    parent = static_cast<std::int16_t>(current_);
    entry().saved_position = text_->offset();
    close_file();
  }
  current_ = file_count_;
  has_entry_ = true;
  frame::FileEntry& opened = entry();
  opened.index = static_cast<std::uint16_t>(file_count_);
  opened.parent = parent;
  opened.saved_position = 0;
  opened.line = 0;
  opened.name.fill(0);

  // A path that does not fit the name field is refused rather than cut: a cut name would
  // open some other file, and the error messages would name it.
  const std::string normal = frame::normalize_path(runtime_.machine(), path);
  if (normal.size() >= frame::kFileNameBytes) return -1;
  std::copy(normal.begin(), normal.end(), opened.name.begin());
  if (!open_file(normal)) return -1;
  return ++file_count_;
}

int Reader::next_char() {
  if (!has_line_ || line_[read_index_] == 0) {
    if (!fetch_line()) return kEndOfSource;
    read_index_ = 0;
  }
  return static_cast<unsigned char>(line_[read_index_++]);
}

std::string_view Reader::next_bytes() {
  if (!has_line_ || line_[read_index_] == 0) {
    if (!fetch_line()) return {};
    read_index_ = 0;
  }
  const std::size_t from = read_index_;
  // The first byte of a line is delivered whatever it is, as next_char does.
  read_index_ = from + 1 + ::strlen(line_.data() + from + 1);
  return {line_.data() + from, read_index_ - from};
}

void Reader::set_line(std::string_view text) {
  std::copy(text.begin(), text.end(), line_.begin());
  line_[text.size()] = 0;
  has_line_ = true;
}

bool Reader::fetch_line() {
  for (;;) {
    if (read_raw_line()) break;
    if (!resume_parent()) return false;
  }
  switch (parse_include()) {
    case IncludeLine::none:
      break;
    case IncludeLine::too_long:
      runtime_.fatal_error(ErrorCode::cannot_include);
    case IncludeLine::found:
      if (open_source(include_path_.view()) == -1) runtime_.fatal_error(ErrorCode::cannot_include);
      set_line(kIncludeReplacement);
      break;
  }
  return true;
}

bool Reader::read_raw_line() {
  switch (phase_) {
    case Phase::prologue:
      if (has_entry_) entry().line = 0;  // the prologue is line 0 of the main script
      if (prologue_next_ < kPrologueLineCount) {
        set_line(std::string(kPrologueLines[prologue_next_++]) + "\n");
        return true;
      }
      enter(Phase::file);
      declarations_ = 0;
      return read_file_line();
    case Phase::file:
      return read_file_line();
    case Phase::epilogue:
      return read_epilogue_line();
  }
  return false;
}

bool Reader::read_file_line() {
  std::size_t length = text_ ? text_->read_line(std::span<char>(line_.data(), kMaxLineBytes)) : 0;
  const bool line_end = length > 0 && line_[length - 1] == '\n';
  if (!line_end && length < kMaxLineBytes && peek_file() == platform::TextReader::kFault)
    runtime_.fatal_error(ErrorCode::cannot_include);

  if (length == 0) {
    // The end of this file. The main script's end leads to the epilogue; an include's end
    // hands back to its parent.
    if (has_entry_ && entry().parent != -1) return false;
    close_file();
    enter(Phase::epilogue);
    return read_epilogue_line();
  }

  ++entry().line;
  if (!line_end) {
    const int after = peek_file();
    if (after == platform::TextReader::kFault) runtime_.fatal_error(ErrorCode::cannot_include);
    if (after != platform::TextReader::kEnd) runtime_.fatal_error(ErrorCode::line_too_long);
    line_[length++] = '\n';
  }
  line_[length] = 0;
  has_line_ = true;
  apply_dot_rule(length);
  return true;
}

bool Reader::read_epilogue_line() {
  // The reader position stays: epilogue lines carry the main script's last line number.
  if (epilogue_next_ == kEpilogueLineCount) return false;
  set_line(std::string(kEpilogueLines[epilogue_next_++]) + "\n");
  return true;
}

void Reader::apply_dot_rule(std::size_t length) {
  // The line as the lexer will see it: a zero byte ends it.
  const std::string_view line(line_.data(), ::strnlen(line_.data(), length));
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i == line.size() || line[i] != '.') return;
  if (file_count_ > 1) {
    if (observer_) observer_->line_dropped(position());
    set_line("\n");
    return;
  }
  const auto row = vm::find_system_variable(line.substr(i + 1));
  if (!row) runtime_.fatal_error(ErrorCode::undefined_system_variable);
  declarations_ |= std::uint32_t{1} << *row;
}

Reader::IncludeLine Reader::parse_include() {
  const std::string_view line(line_.data());
  std::size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < line.size() && is_blank(line[i])) ++i;
  };
  const auto expect = [&](char c) {
    skip_blanks();
    if (i >= line.size() || line[i] != c) return false;
    ++i;
    return true;
  };

  skip_blanks();
  if (line.substr(i, kIncludeKeyword.size()) != kIncludeKeyword) return IncludeLine::none;
  i += kIncludeKeyword.size();
  if (!expect('(') || !expect('"')) return IncludeLine::none;

  std::string name;
  for (;;) {
    if (i >= line.size() || line[i] == '\n') return IncludeLine::none;
    if (line[i] == '"') break;
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') ++i;  // a pair is one
    name += line[i++];
  }
  ++i;
  if (!expect(')')) return IncludeLine::none;  // whatever follows the ")" is ignored

  include_path_.clear();
  const bool bare = name.find_first_of("\\:") == std::string::npos;
  const bool fits =
      (!bare || include_path_.append(runtime_.work().script_directory.view())) && include_path_.append(name);
  return fits ? IncludeLine::found : IncludeLine::too_long;
}

bool Reader::resume_parent() {
  if (!file_.is_open()) return false;
  close_file();
  const int parent = entry().parent;
  if (parent == -1) return false;
  current_ = parent;
  const frame::FileEntry& resumed = entry();
  const std::string_view name(resumed.name.data(), ::strnlen(resumed.name.data(), resumed.name.size()));
  // The parent was readable when its include line was read; if it cannot be had again (the
  // disk was changed, say), the script cannot go on.
  if (!open_file(name) || !seek_file(resumed.saved_position)) runtime_.fatal_error(ErrorCode::cannot_include);
  return true;
}

}  // namespace script
