// Disk images for the end-to-end tests: made with the project's torva-img, filled and read
// through the FAT drive in the test's own process, and read again by mtools and fsck.fat where
// they are installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.hpp"
#include "support/run_program.hpp"

namespace test_support {

// torva-img with the arguments; a failure fails the test with its output.
RunResult torva_img(const std::vector<std::string>& arguments);

// A new image of a type torva-img create takes ("2hd", "2dd", "10M"...), holding copies of
// the host files and directories given, under their upper-cased names, with their dates.
void make_image(const std::filesystem::path& image, const std::string& type,
                const std::vector<std::filesystem::path>& contents = {});

// Every entry of a drive by its path from the root ("DIR\FILE"): "dir ATTR" for a directory,
// "ATTR DATE TIME BYTES" for a file (the attribute byte and the DOS date and time words in
// hexadecimal), so that two drives compare entry by entry.
std::map<std::string, std::string> drive_state(platform::Drive& drive);
// The same for the volume of an image and for a host directory as a directory drive shows it.
std::map<std::string, std::string> image_state(const std::filesystem::path& image,
                                               std::uint32_t partition = 1);
std::map<std::string, std::string> directory_state(const std::filesystem::path& root);

// The bytes of a file of an image's volume ("DIR\FILE"); nullopt when it cannot be read.
std::optional<std::string> image_file(const std::filesystem::path& image, const std::string& path,
                                      std::uint32_t partition = 1);

// Where the volume (partition, from 1) of an image starts in its file, in bytes.
std::uint64_t volume_file_offset(const std::filesystem::path& image, std::uint32_t partition = 1);

// An mtools program run on the volume at that offset, with no configuration of the user's and
// 8.3 names; nullopt when mtools is not installed.
std::optional<RunResult> run_mtools(const std::string& program, const std::filesystem::path& image,
                                    std::uint32_t partition, std::vector<std::string> arguments);

// fsck.fat -n on a copy of the volume's bytes: its report when it finds something wrong, ""
// when the volume is clean; nullopt when fsck.fat is not installed.
std::optional<std::string> fsck_problems(const std::filesystem::path& image, std::uint32_t partition = 1);

}  // namespace test_support
