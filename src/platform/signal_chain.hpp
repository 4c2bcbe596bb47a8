// A handler put over a set of signals that keeps what it found there, so that it can hand a
// signal on to that handler and give the signals back when it goes. The terminal, the image
// journals and the status line each put one over the signals that end the program; whichever
// came first is called by the ones after it.
//
// A signal the parent ignores stays ignored: no handler is put over it. What a handler reads
// (previous, installed) is written before the handler is installed, so it is safe to read
// inside the handler.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>

namespace platform {

using SignalHandler = void (*)(int);

template <std::size_t N>
class SignalChain {
 public:
  explicit constexpr SignalChain(const std::array<int, N>& signals) : signals_(signals) {}

  // Puts handler over each signal that is not ignored, with all of the set blocked while it
  // runs and interrupted calls restarted.
  void install(SignalHandler handler) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int s : signals_) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < N; ++i) {
      installed_[i] = false;
      struct sigaction found {};
      if (::sigaction(signals_[i], nullptr, &found) != 0) continue;
      if (found.sa_handler == SIG_IGN) continue;
      if (::sigaction(signals_[i], &action, &previous_[i]) == 0) installed_[i] = true;
    }
  }

  // Gives each signal back what was found, where handler is still the one there. A handler
  // put over it since gives it back itself when it goes, and handler then only hands the
  // signal on (previous stays as it was for that).
  void release_where_still(SignalHandler handler) {
    for (std::size_t i = 0; i < N; ++i) {
      if (!installed_[i]) continue;
      installed_[i] = false;
      struct sigaction current {};
      if (::sigaction(signals_[i], nullptr, &current) == 0 && current.sa_handler == handler)
        ::sigaction(signals_[i], &previous_[i], nullptr);
    }
  }

  // Gives each signal back what was found, whatever is there now.
  void release() {
    for (std::size_t i = 0; i < N; ++i) {
      if (installed_[i]) ::sigaction(signals_[i], &previous_[i], nullptr);
      installed_[i] = false;
    }
  }

  // Whether the handler is over signal_number now.
  bool installed(int signal_number) const {
    for (std::size_t i = 0; i < N; ++i)
      if (signals_[i] == signal_number) return installed_[i];
    return false;
  }

  // The handler found over signal_number when it is a plain function (neither the default
  // action, ignoring, nor a handler that takes the signal's details); null otherwise.
  SignalHandler previous(int signal_number) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (signals_[i] != signal_number) continue;
      const auto& found = previous_[i];
      if ((found.sa_flags & SA_SIGINFO) || found.sa_handler == SIG_DFL || found.sa_handler == SIG_IGN)
        return nullptr;
      return found.sa_handler;
    }
    return nullptr;
  }

 private:
  std::array<int, N> signals_;
  std::array<struct sigaction, N> previous_{};
  std::array<bool, N> installed_{};
};

}  // namespace platform
