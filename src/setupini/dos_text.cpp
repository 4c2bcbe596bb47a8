#include "setupini/dos_text.hpp"

#include <utility>

#include "platform/dos_files.hpp"
#include "setupini/line_syntax.hpp"

namespace setupini {
namespace {

constexpr std::string_view kTemporaryExtension = ".$$$";
constexpr std::string_view kTemporaryExtensionAlternative = ".$$@";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string temporary_name_for(std::string_view target) {
  const std::size_t separator = last_backslash(target);
  std::size_t name_start = separator == std::string_view::npos ? 0 : separator + 1;
  if (separator == std::string_view::npos && target.size() >= 2 && target[1] == ':') name_start = 2;
  const std::string_view name = target.substr(name_start);
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const bool own_extension_is_temporary =
      dot != std::string_view::npos && equals_ignoring_case(name.substr(dot), kTemporaryExtension);
  return std::string(target.substr(0, name_start)) + std::string(base) +
         std::string(own_extension_is_temporary ? kTemporaryExtensionAlternative : kTemporaryExtension);
}

}  // namespace

std::size_t read_line(TextReader& reader, std::span<char> out) {
  if (out.empty()) return 0;
  const std::size_t count = reader.read_line(out.first(out.size() - 1));
  return reader.failed() ? 0 : count;
}

bool write_bytes(DosFile& file, std::string_view bytes) {
  if (bytes.empty()) return true;
  auto written = file.files().write(file.handle(), as_bytes(bytes));
  return written.ok() && written.value == bytes.size();
}

bool write_text(DosFile& file, std::string_view text) {
  std::string translated;
  translated.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') translated += '\r';
    translated += c;
  }
  return write_bytes(file, translated);
}

std::optional<std::uint32_t> find_file(platform::DosFiles& files, std::string_view path) {
  platform::FindState found;
  if (files.find_first(path, 0, found) != platform::DosError::none) return std::nullopt;
  return found.size;
}

std::string sibling_path(std::string_view path, std::string_view name) {
  const std::size_t separator = last_backslash(path);
  if (separator != std::string_view::npos)
    return std::string(path.substr(0, separator + 1)) + std::string(name);
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2)) + std::string(name);
  return std::string(name);
}

ReplacementFile::ReplacementFile(platform::DosFiles& files, std::string target)
    : files_(files), target_(std::move(target)), temporary_(temporary_name_for(target_)) {}

ReplacementFile::~ReplacementFile() {
  if (!file_ || done_) return;
  file_->close();
  // An unfinished copy is of no use; the old file stays as it was.
  files_.remove(temporary_);
}

bool ReplacementFile::create() {
  file_.emplace(DosFile::create(files_, temporary_, 0).value);
  if (file_->is_open()) return true;
  file_.reset();
  return false;
}

bool ReplacementFile::replace() {
  const auto removed = files_.remove(target_);
  if (removed != platform::DosError::none && removed != platform::DosError::file_not_found) return false;
  // From here on the temporary file holds the only copy of the text, whatever the rename says.
  done_ = true;
  return files_.rename(temporary_, target_) == platform::DosError::none;
}

}  // namespace setupini
