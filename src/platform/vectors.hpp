// The interrupt vector table of the machine, for the vectors that programs hook.
//
// A vector holds a handler; installing one returns the handler it replaces, and putting that
// back restores the table, so the order of taking and giving back is real. Handlers are shared
// pointers so that a test can tell which one is installed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace platform {

// INT 24h: what the handler tells DOS to do with a failed disk operation.
enum class CriticalAction : std::uint8_t { ignore = 0, retry = 1, abort = 2, fail = 3 };

// What DOS hands the INT 24h handler. deverror is AX: bit 15 clear for an error on a disk
// drive, bit 8 set on a write, low byte the drive (0 = A:). errcode is DI: the low byte is
// the error code (0 write protect, 2 not ready, ...). devhdr is BP:SI, the device header.
struct CriticalError {
  std::uint16_t deverror = 0;
  std::uint16_t errcode = 0;
  std::uint32_t devhdr = 0;
};

using CriticalHandler = std::shared_ptr<const std::function<CriticalAction(const CriticalError&)>>;
// INT 23h: true lets the program go on, false ends it.
using BreakHandler = std::shared_ptr<const std::function<bool()>>;
// Other hooked vectors (the timer 08h, the null handler on 06h/07h, the disk BIOS 1Bh).
using InterruptHandler = std::shared_ptr<const std::function<void()>>;

template <typename Fn>
auto make_handler(Fn fn) {
  using Sig = decltype(std::function(fn));
  return std::make_shared<const Sig>(std::move(fn));
}

class Vectors {
 public:
  static constexpr std::uint8_t kCriticalError = 0x24;
  static constexpr std::uint8_t kCtrlBreak = 0x23;

  // Each setter returns the handler it replaced.
  CriticalHandler set_critical(CriticalHandler handler) {
    return std::exchange(critical_, std::move(handler));
  }
  const CriticalHandler& critical() const { return critical_; }

  BreakHandler set_break(BreakHandler handler) { return std::exchange(break_, std::move(handler)); }
  const BreakHandler& ctrl_break() const { return break_; }

  InterruptHandler set(std::uint8_t vector, InterruptHandler handler) {
    return std::exchange(others_[vector], std::move(handler));
  }
  InterruptHandler get(std::uint8_t vector) const {
    auto it = others_.find(vector);
    return it == others_.end() ? nullptr : it->second;
  }
  // Runs the handler of a vector as the hardware or BIOS would; nothing when none is set.
  void raise(std::uint8_t vector) const {
    if (auto handler = get(vector)) (*handler)();
  }

 private:
  CriticalHandler critical_;  // none: DOS fails the call (there is no DOS prompt of its own here)
  BreakHandler break_;        // none: Ctrl-Break ends the program
  std::map<std::uint8_t, InterruptHandler> others_;
};

}  // namespace platform
