#include "imgtool/outcome.hpp"

#include <string>

namespace imgtool {
namespace {

constexpr std::string_view kProgram = "torva-img: ";

struct ErrorText {
  platform::DosError error;
  std::string_view text;
};
constexpr ErrorText kErrorTexts[] = {
    {platform::DosError::file_not_found, "file not found"},
    {platform::DosError::path_not_found, "path not found"},
    {platform::DosError::too_many_open_files, "too many open files"},
    {platform::DosError::access_denied, "access denied"},
    {platform::DosError::insufficient_memory, "not enough memory"},
    {platform::DosError::invalid_access, "invalid access"},
    {platform::DosError::no_more_files, "no more files"},
    {platform::DosError::write_protect, "write-protected"},
    {platform::DosError::unknown_unit, "unknown unit"},
    {platform::DosError::drive_not_ready, "not ready"},
    {platform::DosError::unknown_command, "unknown command"},
    {platform::DosError::crc_error, "data error (bad CRC)"},
    {platform::DosError::bad_request_length, "bad request length"},
    {platform::DosError::seek_error, "seek error"},
    {platform::DosError::unknown_media, "unknown media (no valid file system)"},
    {platform::DosError::sector_not_found, "sector not found"},
    {platform::DosError::write_fault, "write fault"},
    {platform::DosError::read_fault, "read fault"},
    {platform::DosError::general_failure, "general failure (the file system is damaged)"},
    {platform::DosError::fail_on_int24, "disk error"},
};

}  // namespace

std::string_view dos_error_text(platform::DosError error) {
  for (const ErrorText& row : kErrorTexts)
    if (row.error == error) return row.text;
  return "DOS error";
}

void Outcome::failed(std::string_view where, std::string_view reason) {
  err_ << kProgram << where << ": " << reason << '\n';
  worsen(ExitStatus::failed);
}

void Outcome::host_error(std::string_view where, const std::error_code& error) {
  err_ << kProgram << where << ": " << error.message() << '\n';
  worsen(ExitStatus::usage_or_host_error);
}

void Outcome::host_error(std::string_view message) {
  err_ << kProgram << message << '\n';
  worsen(ExitStatus::usage_or_host_error);
}

void Outcome::worsen(ExitStatus status) {
  if (static_cast<int>(status) > static_cast<int>(status_)) status_ = status;
}

}  // namespace imgtool
