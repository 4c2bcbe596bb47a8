// Key scripts: the input is a key script, then (after its first zero byte, when it has one)
// the program's side: one operation a byte on the keyboard the script types into. The parser
// gives the items or refuses the text with std::invalid_argument; the keyboard hands out the
// typed bytes until the program ends for want of keys.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/key_script.hpp"
#include "platform/keyboard.hpp"
#include "platform/process_end.hpp"

namespace {

void operate(platform::Keyboard& keyboard, std::uint8_t op) {
  const int key_number =
      platform::KeyAssignments::kFirstKeyNumber + (op >> 5) % platform::KeyAssignments::kKeyCount;
  switch (op % 8) {
    case 0:
      keyboard.read();
      break;
    case 1:
    case 2:
      keyboard.poll();
      break;
    case 3:
      keyboard.check();
      break;
    case 4:
      keyboard.flush();
      break;
    case 5: {
      // An assignment of up to three bytes taken from the operation itself.
      platform::KeyAssignments::Entry entry{};
      for (std::size_t i = 0; i < static_cast<std::size_t>((op >> 3) & 3); ++i)
        entry[i] = static_cast<std::uint8_t>(op + i);
      keyboard.set_assignment(key_number, entry);
      break;
    }
    case 6: {
      platform::KeyAssignments::Entry entry{};
      if (!keyboard.get_assignment(key_number, entry) || entry.back() != 0) __builtin_trap();
      break;
    }
    case 7:
      static_cast<void>(keyboard.ctrl_c_held());
      static_cast<void>(keyboard.stop_held());
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  const std::string_view operations =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  std::vector<platform::ScriptItem> items;
  try {
    items = platform::parse_key_script(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  for (const auto& item : items) {
    const bool key_bytes_ok = item.kind != platform::ScriptItem::Kind::key ||
                              item.key.kind != platform::KeyKind::character ||
                              (!item.key.bytes.empty() && item.key.bytes.size() <= 2);
    if (!key_bytes_ok ||
        (item.kind == platform::ScriptItem::Kind::medium && (item.drive < 'A' || item.drive > 'Z')))
      __builtin_trap();
  }

  // Each read takes one byte, and a key types at most one assignment's bytes: a script of this
  // many items runs out within these reads, and a blocking read then ends the program.
  const std::size_t max_reads =
      (items.size() + platform::Keyboard::kTypeAheadKeys + 1) * platform::KeyAssignments::kEntryBytes;
  std::size_t snapshots = 0;
  std::size_t medium_actions = 0;
  platform::KeyboardHooks hooks;
  hooks.snapshot = [&snapshots] { ++snapshots; };
  hooks.medium = [&medium_actions](platform::MediumAction, char letter) {
    if (letter < 'A' || letter > 'Z') __builtin_trap();
    ++medium_actions;
  };
  hooks.present = [](bool) {};
  hooks.bell = [] {};
  platform::Keyboard keyboard(std::move(items), std::move(hooks));
  try {
    for (const char op : operations) operate(keyboard, static_cast<std::uint8_t>(op));
    for (std::size_t i = 0; i < max_reads; ++i) keyboard.read();
  } catch (const platform::ProcessEnd& end) {
    if (end.status != platform::kKeyScriptExhaustedStatus) __builtin_trap();
    return 0;
  }
  __builtin_trap();
}
