// How a torva-img file command ends: the messages it gave on the way, each
// "torva-img: WHERE: REASON", and the exit status of the worst of them (exit_status.hpp): a
// DOS-level failure (not found, access denied, read-only, a full disk, a name that cannot be a
// DOS name) is 1, a refused image or an error of the host 2.
#pragma once

#include <ostream>
#include <string_view>
#include <system_error>

#include "imgtool/exit_status.hpp"
#include "platform/drive.hpp"

namespace imgtool {

// The reason a DOS error gives, in English: "file not found", "access denied".
std::string_view dos_error_text(platform::DosError error);

class Outcome {
 public:
  explicit Outcome(std::ostream& err) : err_(err) {}

  void failed(std::string_view where, std::string_view reason);
  void failed(std::string_view where, platform::DosError error) { failed(where, dos_error_text(error)); }
  // Status 2: the host refused (error's message), or an image was refused (message says why).
  void host_error(std::string_view where, const std::error_code& error);
  void host_error(std::string_view message);

  ExitStatus status() const { return status_; }
  bool ok() const { return status_ == ExitStatus::done; }

 private:
  void worsen(ExitStatus status);
  std::ostream& err_;
  ExitStatus status_ = ExitStatus::done;
};

}  // namespace imgtool
