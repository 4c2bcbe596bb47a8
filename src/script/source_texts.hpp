// The built-in texts that the reader wraps around every script: the prologue gives each system
// variable its starting value and jumps to the epilogue's entry test; the epilogue records the
// installed application in the inventory file on the target drive and refreshes the installer
// copy beside it.
//
// Each entry is one source line without its line feed; the reader adds the line feed. Names
// that begin with the byte 0x7F are hidden: no script can spell them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace script {

constexpr std::size_t kPrologueLineCount = 25;
constexpr std::size_t kEpilogueLineCount = 87;

extern const std::array<std::string_view, kPrologueLineCount> kPrologueLines;
extern const std::array<std::string_view, kEpilogueLineCount> kEpilogueLines;

}  // namespace script
