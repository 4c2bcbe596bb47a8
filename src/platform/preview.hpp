// torva --preview: a run of the same command line on copies of the machine's writable
// drives, so that no real drive changes, followed by a listing of what the run would have
// changed on them.
//
// The preview copies each drive that can be written (directories with their files'
// modification times, read-only bits and DOS attributes; disk images) into a temporary
// directory, then runs this same program as a child process whose machine takes the copies in
// place of the originals (kPreviewVariable names the file that maps one to the other). A drive
// that is not copied (a write-protected one) stays write-protected for the whole run: the
// child refuses to take the protection off its medium. Afterwards each copy is compared with
// its original (tree_changes.hpp): files created, replaced, deleted, renamed (a deleted and a
// created file with the same contents) or given other attributes, directories made or removed,
// and for text files a unified diff in UTF-8. An image is compared inside its volume, through
// the file system there, file by file as a directory is; a volume without one, or sectors
// written outside every file, show as the count of bytes written. The copies are then removed.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/profile.hpp"

namespace platform {

constexpr const char* kPreviewVariable = "TORVA_PREVIEW_DRIVES";
constexpr const char* kPreviewOption = "--preview";

// The whole of `torva --preview ARGS...` (argv[1] is the option): returns the run's exit
// status, or 2 after a host error reported on standard error.
int run_preview(int argc, char** argv);

// In the child: the drives of the profile that the map file redirects to their copies, and the
// host directory and program file moved along when they lie inside a copied drive. Returns the
// letters of the drives that were not copied. Throws std::runtime_error for an unreadable map.
std::set<char> redirect_to_preview(MachineProfile& profile, std::filesystem::path& host_cwd,
                                   std::filesystem::path& program_host_file,
                                   const std::filesystem::path& map_file);

}  // namespace platform
