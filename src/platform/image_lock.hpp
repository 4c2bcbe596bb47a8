// The lock on an image file: while a program has an image open it holds an exclusive advisory
// lock (flock) on the image's open file, so that no other program changes it meanwhile. A
// child program on the same machine layer shares its parent's: the parent keeps duplicates of
// its locked descriptors open across the exec and names them in kImageLocksVariable, and the
// child takes such a descriptor that refers to the same file as holding the lock for it.
#pragma once

#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace platform {

// The variable that names the descriptors a parent hands over: decimal numbers, comma-separated.
constexpr const char* kImageLocksVariable = "TORVA_IMAGE_LOCKS";

struct ImageLock {
  int holder = -1;      // the descriptor that holds the lock: the file's own, or one handed over
  std::string refusal;  // not empty when the lock cannot be had
};
// Locks the open file fd: another process holding the lock refuses it ("in use by another
// program"), unless a descriptor handed over by the parent refers to the same file.
ImageLock lock_image_file(int fd);

// Takes over the descriptors the parent named in kImageLocksVariable (if any), so that they
// are not passed on to the host programs this one starts. Done once; later calls do nothing.
void adopt_handed_over_locks();

// Duplicates of lock descriptors that stay open across an exec, for the child on the same
// machine that is about to start; closed when this goes.
class LockHandOver {
 public:
  explicit LockHandOver(const std::vector<int>& lock_fds);
  LockHandOver(const LockHandOver&) = delete;
  LockHandOver& operator=(const LockHandOver&) = delete;
  // The value of kImageLocksVariable that names them.
  std::string variable_value() const;

 private:
  std::vector<UniqueFd> duplicates_;
};

}  // namespace platform
