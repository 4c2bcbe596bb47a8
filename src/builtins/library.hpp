// The built-ins of one run: the machine calls them through this (vm/builtin_calls.hpp), each
// call traced when a trace is installed (trace.hpp), and what the built-ins keep from one call
// to the next lives here: the editing buffer and the target drive.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "vm/builtin_calls.hpp"

namespace frame {
class Runtime;
}

namespace builtins {

class EditBuffer;

class Library final : public vm::BuiltinCalls {
 public:
  // The target drive starts as the drive current at start.
  explicit Library(frame::Runtime& runtime);
  ~Library() override;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void call(std::uint16_t number, vm::Cells& cells, std::span<const vm::Value> arguments,
            vm::OwnedValue& result) override;

  // The text-file editing buffer, made on first use; a buffer still open at the end of the
  // run is dropped unwritten.
  EditBuffer& edit_buffer();
  // The drive (0 = A:) that the hidden built-in tardrv reports: the drive of the last copy's
  // destination.
  int target_drive() const { return target_drive_; }
  void set_target_drive(int drive) { target_drive_ = drive; }

 private:
  frame::Runtime& runtime_;
  std::unique_ptr<EditBuffer> edit_buffer_;
  int target_drive_;
};

}  // namespace builtins
