#include "platform/image_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

constexpr char kSeparator = ',';

bool same_file(int a, int b) {
  struct ::stat first {};
  struct ::stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::vector<int> parse_descriptors(std::string_view text) {
  std::vector<int> fds;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(kSeparator), text.size());
    int fd = -1;
    const auto word = text.substr(0, end);
    const auto [rest, error] = std::from_chars(word.data(), word.data() + word.size(), fd);
    // Anything but a number of an open descriptor is passed over: it holds no lock of ours.
    if (error == std::errc() && rest == word.data() + word.size() && fd >= 0 && ::fcntl(fd, F_GETFD) >= 0)
      fds.push_back(fd);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return fds;
}

std::vector<int>& handed_over() {
  static std::vector<int> fds = [] {
    const char* value = std::getenv(kImageLocksVariable);
    auto parsed = parse_descriptors(value ? value : "");
    for (const int fd : parsed) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return parsed;
  }();
  return fds;
}

}  // namespace

void adopt_handed_over_locks() { static_cast<void>(handed_over()); }

ImageLock lock_image_file(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return {-1, std::string("cannot lock it: ") + std::strerror(errno)};
    // The parent's descriptor holds the lock already; taking it again through the same open
    // file changes nothing, and fails when the lock is really another process's.
    for (const int inherited : handed_over())
      if (same_file(inherited, fd) && ::flock(inherited, LOCK_EX | LOCK_NB) == 0) return {inherited, {}};
    return {-1, "is in use by another program"};
  }
  return {fd, {}};
}

LockHandOver::LockHandOver(const std::vector<int>& lock_fds) {
  for (const int fd : lock_fds) {
    // dup gives a descriptor without close-on-exec, onto the same open file and its lock.
    UniqueFd duplicate(::dup(fd));
    if (duplicate) duplicates_.push_back(std::move(duplicate));
  }
}

std::string LockHandOver::variable_value() const {
  std::string value;
  for (const auto& fd : duplicates_) {
    if (!value.empty()) value += kSeparator;
    value += std::to_string(fd.get());
  }
  return value;
}

}  // namespace platform
