// An owned host file descriptor: closed when its owner goes, moved but never copied. Every
// descriptor of the machine layer lives in one, so that no error path leaks one.
#pragma once

#include <utility>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }  // -1 when it holds none
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up to a caller who closes it itself (to see close's error).
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace platform
