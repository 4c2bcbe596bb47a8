// fcopy: copies every file of one drive's root directory to another drive's root, byte for
// byte, keeping dates, times and attributes. Its outcome goes to the result register; only a
// malformed line stops the run.
#pragma once

#include <cstddef>
#include <string_view>

#include "setupini/messages.hpp"
#include "setupini/setup_state.hpp"

namespace setupini {

constexpr std::size_t kCopyBufferBytes = 32768;
// The command's own buffer, for when DOS has no block for the big one.
constexpr std::size_t kFallbackCopyBufferBytes = 128;

// Result register values.
constexpr std::int16_t kCopyDone = 0;
constexpr std::int16_t kCopyFailed = 1;
constexpr std::int16_t kCopyBadDrive = 2;

// "fcopy src dst [/S]": rest is the line after the keyword.
SetupError fcopy_command(SetupState& state, std::string_view rest);

}  // namespace setupini
