// Files as the SETUP.INI mode uses them: DOS handles that are closed on every path, the C
// library's text mode on top of the DOS file services (CR LF becomes LF and a Ctrl-Z byte ends
// the file on reading; LF becomes CR LF on writing), and a text file written beside the file it
// replaces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_file.hpp"
#include "platform/drive.hpp"
#include "platform/text_reader.hpp"

namespace platform {
class DosFiles;
}

namespace setupini {

constexpr char kEndOfFile = '\x1A';  // Ctrl-Z

// The SETUP.INI mode's files are platform::DosFile handles, read through a TextReader in
// pieces of kTextChunkBytes.
using platform::DosFile;
using platform::TextReader;
constexpr std::size_t kTextChunkBytes = 512;

// As fgets: up to out.size() - 1 bytes, ending after the first LF; 0 at the end of the file or
// when reading failed.
std::size_t read_line(TextReader& reader, std::span<char> out);

// Writes text in text mode; false when DOS did not take every byte.
bool write_text(DosFile& file, std::string_view text);
// Writes bytes as they are; false when DOS did not take every byte.
bool write_bytes(DosFile& file, std::string_view bytes);

// A directory search with normal attributes finds the file; its size when it does.
std::optional<std::uint32_t> find_file(platform::DosFiles& files, std::string_view path);

// The path with everything after its last "\" (or after its drive) replaced by name.
std::string sibling_path(std::string_view path, std::string_view name);

// A text file written under a temporary name beside its target and put in the target's place
// only once it is complete, so that a failure part-way leaves the old file as it was. The
// temporary file has the target's base name and the extension ".$$$" (".$$@" for a target
// whose own extension is "$$$").
class ReplacementFile {
 public:
  ReplacementFile(platform::DosFiles& files, std::string target);
  ~ReplacementFile();  // removes an unfinished temporary file
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool create();
  bool write(std::string_view text) { return write_text(*file_, text); }
  bool write_end_of_file() { return write_bytes(*file_, std::string_view(&kEndOfFile, 1)); }
  bool close() { return file_->close() == platform::DosError::none; }
  // Removes the old target and renames the temporary file to it. On failure the temporary
  // file stays only when the old target is already gone: it then holds the only copy.
  bool replace();

  const std::string& temporary_path() const { return temporary_; }

 private:
  platform::DosFiles& files_;
  std::string target_;
  std::string temporary_;
  std::optional<DosFile> file_;  // engaged once the temporary file exists
  bool done_ = false;
};

}  // namespace setupini
