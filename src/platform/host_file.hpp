// The files of a directory drive, open: a DriveFile over a host descriptor. Reads and writes
// go to the host at once; a file stores nothing past the largest DOS size, as a full disk
// stores nothing past its end, and with a SpaceBudget no more than the budget leaves.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/drive.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// What the drive's free_kb leaves to be written; shared by the drive and its open files.
struct SpaceBudget {
  std::uint64_t free_bytes = 0;
};

// A host entry that DOS can see: a directory, or a regular file that a 32-bit DOS size holds
// (a larger one shown with a cut size would be copied cut).
bool is_visible(const struct ::stat& st);

// The open file of fd; budget null: the host's free space is the limit.
std::unique_ptr<DriveFile> make_host_file(UniqueFd fd, std::shared_ptr<SpaceBudget> budget);

// A host file opened for reading only, outside any drive (the running program's own file).
DosResult<std::unique_ptr<DriveFile>> open_host_file_for_reading(const std::filesystem::path& file);

}  // namespace platform
