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

#include "platform/drive.hpp"

namespace platform {
class DosFiles;
}

namespace setupini {

constexpr char kEndOfFile = '\x1A';  // Ctrl-Z

// An open DOS handle. close() reports how closing went; a handle still open when the owner
// goes away is closed then (on the error paths, where the outcome no longer matters).
class DosFile {
 public:
  explicit DosFile(platform::DosFiles& files) : files_(&files) {}
  DosFile(platform::DosFiles& files, std::uint16_t handle) : files_(&files), handle_(handle) {}
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&&) = delete;
  DosFile(const DosFile&) = delete;
  ~DosFile();

  static DosFile open(platform::DosFiles& files, std::string_view path, platform::OpenAccess access);
  static DosFile create(platform::DosFiles& files, std::string_view path);

  bool is_open() const { return handle_.has_value(); }
  std::uint16_t handle() const { return *handle_; }
  platform::DosFiles& files() const { return *files_; }
  platform::DosError close();

 private:
  platform::DosFiles* files_;
  std::optional<std::uint16_t> handle_;
};

// Reads an open file in text mode.
class TextReader {
 public:
  explicit TextReader(DosFile& file) : file_(file) {}

  // As fgets: up to out.size() - 1 bytes, ending after the first LF; 0 at the end of the file
  // or when reading failed.
  std::size_t read_line(std::span<char> out);
  // No byte is left before the end of the file (or its Ctrl-Z).
  bool at_end();
  bool failed() const { return failed_; }

 private:
  // The next byte as stored, without text-mode translation; nullopt at the end.
  std::optional<char> peek_raw();
  void fill();

  static constexpr std::size_t kChunkBytes = 512;
  DosFile& file_;
  std::array<char, kChunkBytes> chunk_{};
  std::size_t position_ = 0;
  std::size_t length_ = 0;
  bool end_ = false;
  bool failed_ = false;
};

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
