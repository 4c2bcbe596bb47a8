// A DOS file read in DOS text mode, as the installer reads every text file it takes in
// (scripts and their includes, script heads, the editing buffer's files, the SETUP.INI mode's
// files): a carriage return directly before a line feed is dropped, and a Ctrl-Z byte ends the
// file. Only a CR that is followed by an LF is dropped; a CR alone stays a byte of the text.
//
// Contract:
// - The reader is made on a file just opened (at offset 0), or on none (it then reads
//   nothing), and reads buffer_bytes at a time. It never writes and never closes: the file
//   stays its owner's.
// - The Ctrl-Z is never taken: the file ends there however often the reader looks.
// - A read that DOS refuses is a fault: from then on the reader reads nothing more and peek()
//   gives kFault.
// - offset() is the file offset of the first byte not yet delivered, where reading would go
//   on if the file were opened anew and moved there (seek).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

class DosFile;

class TextReader {
 public:
  static constexpr int kEnd = -1;    // the end of the file, or the Ctrl-Z that ends it
  static constexpr int kFault = -2;  // DOS refused a read

  // buffer_bytes is at least 2: a CR and the byte after it are looked at together.
  TextReader(DosFile& file, std::size_t buffer_bytes);
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // The next byte (a CR LF pair comes as one LF), kEnd or kFault, without taking it.
  int peek();
  // Takes the next bytes into out, as many as fit, through the first line feed; stops early
  // before a kEnd or kFault, which peek() then gives. The count taken.
  std::size_t read_line(std::span<char> out);
  // Nothing more to read: the end, the Ctrl-Z, or a fault.
  bool at_end() { return peek() < 0; }
  bool failed() const { return fault_; }

  // Moves the file to offset and reads on from there; false when DOS refuses.
  bool seek(std::uint32_t offset);
  std::uint32_t offset() const { return buffer_offset_ + static_cast<std::uint32_t>(index_); }

 private:
  // The next byte as peek gives it, and how many bytes of the file it stands for.
  int next(std::size_t& raw_length);
  std::size_t available(std::size_t wanted);

  DosFile& file_;
  std::vector<std::uint8_t> buffer_;
  std::uint32_t buffer_offset_ = 0;  // file offset of buffer_[0]
  std::size_t index_ = 0;            // next byte of the buffer
  std::size_t fill_ = 0;             // bytes held in the buffer
  bool file_ended_ = false;          // DOS has nothing more past the buffer
  bool fault_ = false;
};

}  // namespace platform
