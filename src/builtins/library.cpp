#include "builtins/library.hpp"

#include "builtins/edit_buffer.hpp"
#include "builtins/handlers.hpp"
#include "builtins/trace.hpp"
#include "frame/runtime.hpp"

namespace builtins {

Library::Library(frame::Runtime& runtime) : runtime_(runtime), target_drive_(runtime.saved_drive()) {}

Library::~Library() = default;

void Library::call(std::uint16_t number, vm::Cells& cells, std::span<const vm::Value> arguments,
                   vm::OwnedValue& result) {
  Call call(runtime_, *this, cells, arguments, result);
  TracedCall traced(runtime_, cells, number, arguments);
  handler_of(number)(call);
  traced.returned(result.get());
}

EditBuffer& Library::edit_buffer() {
  if (!edit_buffer_) edit_buffer_ = std::make_unique<EditBuffer>();
  return *edit_buffer_;
}

}  // namespace builtins
