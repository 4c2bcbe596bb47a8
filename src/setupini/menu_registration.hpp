// The menu data section: registers the application as a program item in DOSSHELL.INI (DOS 5
// or later, when one is found) or in MENU.MNU. Both are rewritten through a temporary file
// that takes the old file's place only once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "setupini/messages.hpp"
#include "setupini/setup_state.hpp"

namespace setupini {

constexpr std::uint32_t kMaxMenuBytes = 16384;
constexpr std::size_t kEntryBufferBytes = 1024;  // DOSSHELL.INI lines, then the new item
constexpr std::size_t kShellPathCapacity = 80;   // a found DOSSHELL.INI path is shorter
constexpr int kDosShellMinimumMajor = 5;

// Starts with the current line on the menu header, leaves it on the next header.
SetupError menu_section(SetupState& state);

// Where DOSSHELL.INI is, for the section's drive: DOSDIR, the drive's current directory when
// it is not the root, the drive's root. nullopt when none of them holds one.
std::optional<std::string> find_dosshell_ini(SetupState& state, std::uint8_t drive_index);

}  // namespace setupini
