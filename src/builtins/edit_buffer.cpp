#include "builtins/edit_buffer.hpp"

#include <array>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "builtins/handlers.hpp"
#include "builtins/library.hpp"
#include "frame/paths.hpp"
#include "frame/runtime.hpp"
#include "platform/dos_file.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "platform/text_reader.hpp"

namespace builtins {

using frame::ErrorCode;

namespace {

constexpr std::uint8_t kPlainAttributes = 0;
constexpr std::size_t kReadChunkBytes = 4096;
constexpr char kLineFeed = '\n';
constexpr std::string_view kLineEnd = "\r\n";

// The file close writes first, beside the edited one: "EDIT0000.$$$" to "EDIT0099.$$$",
// the first that does not exist yet.
constexpr std::string_view kTempStem = "EDIT";
constexpr std::string_view kTempExtension = ".$$$";
constexpr int kTempNameAttempts = 100;

std::string temp_name(int attempt) {
  std::string digits = std::to_string(attempt);
  digits.insert(0, 4 - digits.size(), '0');
  return std::string(kTempStem) + digits + std::string(kTempExtension);
}

// A path in the directory of path that names no file yet; nullopt when none is free or the
// directory cannot be looked at.
std::optional<std::string> free_temp_path(platform::DosFiles& files, std::string_view path) {
  const std::string directory(path.substr(0, frame::after_last_separator(path, true)));
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string candidate = directory + temp_name(attempt);
    const auto found = files.get_attributes(candidate);
    if (found.error == platform::DosError::file_not_found) return candidate;
    if (!found.ok()) return std::nullopt;
  }
  return std::nullopt;
}

bool write_all(platform::DosFile& file, std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto written = file.files().write(file.handle(), std::span<const std::uint8_t>(data, bytes.size()));
  return written.ok() && written.value == bytes.size();
}

// Lines live on the program's heap: running out of it ends the run as every other
// allocation does.
template <typename Fn>
auto with_heap(Call& call, Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    call.runtime().fatal_error(ErrorCode::cannot_allocate_memory);
  }
}

// The run's editing buffer (library.hpp).
EditBuffer& edit_buffer_of(Call& call) { return call.library().edit_buffer(); }

platform::DosFiles& dos(Call& call) { return call.runtime().machine().files(); }

void report(Call& call, EditStatus status) {
  switch (status) {
    case EditStatus::ok:
      break;
    case EditStatus::bad_argument:
      fail_arg(call);
      break;
    case EditStatus::failed:
      fail_op(call);
      break;
  }
}

}  // namespace

std::size_t EditBuffer::position() const {
  if (position_ == lines_.end()) return 0;
  return static_cast<std::size_t>(std::distance(lines_.begin(), Ring::const_iterator(position_))) + 1;
}

void EditBuffer::reset_ring() {
  lines_.clear();
  position_ = lines_.end();
}

bool EditBuffer::write_check_passes(platform::DosFiles& files) const {
  if (!write_check_) return true;
  auto file = platform::DosFile::open(files, file_name_, platform::OpenAccess::write);
  if (file.error == platform::DosError::file_not_found)
    file = platform::DosFile::create(files, file_name_, kPlainAttributes);
  if (!file.ok()) return false;
  return file.value.close() == platform::DosError::none;
}

EditStatus EditBuffer::start(platform::DosFiles& files, std::string_view path, bool read_existing) {
  if (open_) return EditStatus::failed;
  if (path.empty() || path.size() > kEditFileNameMax) return EditStatus::bad_argument;
  file_name_.assign(path);
  reset_ring();
  auto refuse = [this] {
    reset_ring();
    file_name_.clear();
    return EditStatus::failed;
  };
  if (read_existing) {
    auto file = platform::DosFile::open(files, file_name_, platform::OpenAccess::read);
    if (file.ok()) {
      const bool read = read_file(file.value);
      // Closing a handle that only read loses nothing, whatever DOS answers.
      file.value.close();
      // Half a file in the buffer would replace the whole one at close.
      if (!read) return refuse();
      open_ = true;
      modified_ = false;
      return EditStatus::ok;
    }
    // Only a file that is not there starts empty: an empty buffer of a file that exists but
    // could not be read would wipe it out at close.
    if (file.error != platform::DosError::file_not_found) return refuse();
  }
  if (!write_check_passes(files)) return refuse();
  open_ = true;
  modified_ = true;  // close writes the file even when no line is added
  return EditStatus::ok;
}

bool EditBuffer::read_file(platform::DosFile& file) {
  platform::TextReader text(file, kReadChunkBytes);
  // A line's first kEditLineMax bytes and its line feed, or one byte more of a longer line.
  std::array<char, kEditLineMax + 1> piece{};
  for (std::size_t length = text.read_line(piece); length > 0; length = text.read_line(piece)) {
    bool ended = piece[length - 1] == kLineFeed;
    lines_.emplace_back(piece.data(), std::min(ended ? length - 1 : length, kEditLineMax));
    // The rest of a longer line, through its line feed, is skipped.
    while (!ended && length == piece.size()) {
      length = text.read_line(piece);
      ended = length > 0 && piece[length - 1] == kLineFeed;
    }
  }
  position_ = lines_.end();
  return !text.failed();
}

bool EditBuffer::write_file(platform::DosFiles& files) const {
  const auto temp = free_temp_path(files, file_name_);
  if (!temp) return false;
  auto created = platform::DosFile::create(files, *temp, kPlainAttributes);
  if (!created.ok()) return false;
  platform::DosFile& file = created.value;
  bool complete = true;
  for (const std::string& line : lines_) {
    if (!write_all(file, line) || !write_all(file, kLineEnd)) {
      complete = false;
      break;
    }
  }
  if (file.close() != platform::DosError::none) complete = false;
  // On every way out below, a temporary file that did not take the old one's place is
  // removed as well as DOS lets it be; the failure reported is the write's.
  if (!complete) {
    files.remove(*temp);
    return false;
  }
  // The old file gives way only now that its successor is whole, and in one step: a run
  // killed at any moment leaves the old file or the new one.
  if (files.replace(*temp, file_name_) != platform::DosError::none) {
    files.remove(*temp);
    return false;
  }
  return true;
}

EditStatus EditBuffer::close(platform::DosFiles& files) {
  if (!open_) return EditStatus::failed;
  const bool written = !modified_ || write_file(files);
  reset_ring();
  open_ = false;
  modified_ = false;
  file_name_.clear();
  return written ? EditStatus::ok : EditStatus::failed;
}

bool EditBuffer::seek(std::size_t n) {
  position_ = lines_.end();
  for (std::size_t moved = 0; moved < n; ++moved) {
    if (lines_.empty()) return false;
    if (position_ == lines_.end()) {
      position_ = lines_.begin();
    } else if (std::next(position_) == lines_.end()) {
      return false;  // stays on the last line
    } else {
      ++position_;
    }
  }
  return true;
}

std::size_t EditBuffer::find_forward(std::string_view text) const {
  std::size_t number = position_ == lines_.end() ? 1 : position();
  for (auto it = position_ == lines_.end() ? lines_.begin() : Ring::const_iterator(position_);
       it != lines_.end(); ++it, ++number)
    if (std::string_view(*it).find(text) != std::string_view::npos) return number;
  return 0;
}

std::size_t EditBuffer::find_backward(std::string_view text) const {
  if (lines_.empty()) return 0;
  std::size_t number = position_ == lines_.end() ? lines_.size() : position();
  auto it = position_ == lines_.end() ? std::prev(lines_.end()) : Ring::const_iterator(position_);
  for (;; --it, --number) {
    if (std::string_view(*it).find(text) != std::string_view::npos) return number;
    if (it == lines_.begin()) return 0;
  }
}

EditStatus EditBuffer::insert_before(platform::DosFiles& files, std::string_view text) {
  if (!write_check_passes(files)) return EditStatus::failed;
  // Before the head is after the last line.
  position_ = lines_.insert(position_, std::string(text));
  modified_ = true;
  return EditStatus::ok;
}

EditStatus EditBuffer::insert_after(platform::DosFiles& files, std::string_view text) {
  if (!write_check_passes(files)) return EditStatus::failed;
  const auto after = position_ == lines_.end() ? lines_.begin() : std::next(position_);
  position_ = lines_.insert(after, std::string(text));
  modified_ = true;
  return EditStatus::ok;
}

EditStatus EditBuffer::remove_current(platform::DosFiles& files) {
  if (position_ == lines_.end()) return EditStatus::failed;
  if (!write_check_passes(files)) return EditStatus::failed;
  const bool was_last = std::next(position_) == lines_.end();
  const auto before = position_ == lines_.begin() ? lines_.end() : std::prev(position_);
  const auto next = lines_.erase(position_);
  position_ = was_last ? before : next;
  modified_ = true;
  return EditStatus::ok;
}

std::string_view EditBuffer::current_text() const {
  if (position_ == lines_.end()) return {};
  return *position_;
}

void handle_create(Call& call) {
  const char* path = string_arg(call, 0);
  report(call, with_heap(call, [&] { return edit_buffer_of(call).start(dos(call), path, false); }));
}

void handle_open(Call& call) {
  const char* path = string_arg(call, 0);
  report(call, with_heap(call, [&] { return edit_buffer_of(call).start(dos(call), path, true); }));
}

void handle_close(Call& call) { report(call, edit_buffer_of(call).close(dos(call))); }

void handle_seek(Call& call) {
  const int n = short_arg(call, 0);
  EditBuffer& buffer = edit_buffer_of(call);
  if (!buffer.is_open()) return fail_op(call);
  // A negative line number is an answer, not a failure: .error stays 0.
  if (n < 0 || !buffer.seek(static_cast<std::size_t>(n))) call.set_result(-1);
}

void handle_forward(Call& call) {
  const char* text = string_arg(call, 0);
  EditBuffer& buffer = edit_buffer_of(call);
  if (!buffer.is_open()) return fail_op(call);
  call.set_result(static_cast<std::int32_t>(buffer.find_forward(text)));
}

void handle_backward(Call& call) {
  const char* text = string_arg(call, 0);
  EditBuffer& buffer = edit_buffer_of(call);
  if (!buffer.is_open()) return fail_op(call);
  call.set_result(static_cast<std::int32_t>(buffer.find_backward(text)));
}

void handle_insline(Call& call) {
  const char* text = string_arg(call, 0);
  EditBuffer& buffer = edit_buffer_of(call);
  if (!buffer.is_open()) return fail_op(call);
  report(call, with_heap(call, [&] { return buffer.insert_before(dos(call), text); }));
}

void handle_addline(Call& call) {
  const char* text = string_arg(call, 0);
  EditBuffer& buffer = edit_buffer_of(call);
  if (!buffer.is_open()) return fail_op(call);
  report(call, with_heap(call, [&] { return buffer.insert_after(dos(call), text); }));
}

void handle_delline(Call& call) {
  EditBuffer& buffer = edit_buffer_of(call);
  if (!buffer.is_open()) return fail_op(call);
  report(call, buffer.remove_current(dos(call)));
}

void handle_getline(Call& call) {
  EditBuffer& buffer = edit_buffer_of(call);
  call.set_result(buffer.current_text());
  if (!buffer.is_open()) fail_op(call);
}

void handle_writecheck(Call& call) { edit_buffer_of(call).set_write_check(short_arg(call, 0) != 0); }

}  // namespace builtins
