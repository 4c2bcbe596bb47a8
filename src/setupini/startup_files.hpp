// The auto, config and env data sections: a new AUTOEXEC.BAT (create mode), a new CONFIG.SYS
// (create mode) or the raised settings of the old one with the application's DEVICE lines in a
// device file of its own (merge mode), and the condition file (both modes).
//
// Each handler starts with the current line on its section header and leaves it on the next
// header. Every file is written beside the file it replaces and takes its place only once it is
// complete, so a failure leaves the old file as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "setupini/messages.hpp"
#include "setupini/setup_state.hpp"

namespace setupini {

// The limits of an old CONFIG.SYS that merge mode reads.
constexpr std::uint32_t kMaxConfigBytes = 25601;
constexpr std::size_t kConfigBufferExtraBytes = 256;
constexpr std::size_t kMaxConfigLines = 100;
constexpr std::size_t kMaxConfigLineLength = 256;  // a line with its line end is shorter

SetupError auto_section(SetupState& state);
SetupError config_section(SetupState& state);
SetupError env_section(SetupState& state);

}  // namespace setupini
