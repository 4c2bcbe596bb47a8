// The text-file editing buffer and its built-ins: create, open, close, seek, forward, backward,
// insline, addline, delline, getline and the hidden writecheck.
//
// The buffer holds one DOS text file as a ring of lines with a current position. The ring's
// head holds no text: with the position on the head the buffer stands before line 1
// (position 0), and the place before the head is after the last line. Lines count from 1.
//
// Reading a file: a CR directly before an LF is dropped, a 0x1A byte ends the file, a line
// keeps its first kEditLineMax bytes (the rest up to its line end is skipped), a last line
// without its line end counts like the others. Writing: every line followed by CR LF, nothing
// else (no 0x1A).
//
// close writes a modified buffer beside the file first (a temporary file in the same
// directory) and puts it in the file's place only once it is complete, so a disk that fills
// up or fails part-way leaves the old file as it was.
//
// While the write check is on (it is at program start), open and create of a new file and
// every change of the ring first open the file for appending (creating it, empty, when it is
// missing) and close it again, so a write-protected or full disk is found before any edit is
// made rather than at close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

namespace platform {
class DosFile;
class DosFiles;
}  // namespace platform

namespace builtins {

class Call;

constexpr std::size_t kEditLineMax = 255;     // bytes of a line read from a file
constexpr std::size_t kEditFileNameMax = 64;  // bytes of the file name; longer ones are refused
constexpr std::uint8_t kTextEndByte = 0x1A;   // Ctrl-Z ends a text file on reading

enum class EditStatus {
  ok,
  bad_argument,  // fail_arg
  failed,        // fail_op: DOS refused, the write check failed, no current line
};

class EditBuffer {
 public:
  EditBuffer() = default;
  // The position refers into the ring, so the buffer stays where it was made.
  EditBuffer(const EditBuffer&) = delete;
  EditBuffer& operator=(const EditBuffer&) = delete;

  bool is_open() const { return open_; }
  bool modified() const { return modified_; }
  const std::string& file_name() const { return file_name_; }
  const std::list<std::string>& lines() const { return lines_; }
  // 0 at the head, else the current line's number.
  std::size_t position() const;

  // Starts the buffer on path. With read_existing (open) an existing file is read and the
  // buffer is not modified; otherwise (create, or open of a missing file) the buffer starts
  // empty and modified after the write check passed. Only when the buffer is closed.
  EditStatus start(platform::DosFiles& files, std::string_view path, bool read_existing);
  // Writes a modified buffer back, then closes the buffer whether that succeeded or not.
  EditStatus close(platform::DosFiles& files);

  // The position becomes the head and moves n lines forward; false when it would pass the
  // last line, where it stops (on an empty buffer it stays at the head).
  bool seek(std::size_t n);
  // The number of the first line containing text from the current line (line 1 at the head)
  // towards the end, or towards line 1 (the last line at the head); 0 when none does. The
  // position does not move.
  std::size_t find_forward(std::string_view text) const;
  std::size_t find_backward(std::string_view text) const;

  // The new line goes before (insert_before; at the head: after the last line) or after
  // (insert_after; at the head: before line 1) the current line and becomes current.
  EditStatus insert_before(platform::DosFiles& files, std::string_view text);
  EditStatus insert_after(platform::DosFiles& files, std::string_view text);
  // Removes the current line; the next line becomes current, or the one before it when it
  // was the last. Fails at the head.
  EditStatus remove_current(platform::DosFiles& files);
  // The current line's text; empty at the head.
  std::string_view current_text() const;

  void set_write_check(bool on) { write_check_ = on; }

 private:
  using Ring = std::list<std::string>;

  bool write_check_passes(platform::DosFiles& files) const;
  bool read_file(platform::DosFile& file);
  bool write_file(platform::DosFiles& files) const;
  void reset_ring();

  bool open_ = false;
  bool modified_ = false;
  bool write_check_ = true;
  std::string file_name_;
  Ring lines_;
  Ring::iterator position_ = lines_.end();  // end() is the head
};

void handle_create(Call& call);
void handle_open(Call& call);
void handle_close(Call& call);
void handle_seek(Call& call);
void handle_forward(Call& call);
void handle_backward(Call& call);
void handle_insline(Call& call);
void handle_addline(Call& call);
void handle_delline(Call& call);
void handle_getline(Call& call);
void handle_writecheck(Call& call);  // "\x7fwritecheck"

}  // namespace builtins
