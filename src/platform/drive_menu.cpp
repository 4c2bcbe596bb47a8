// The machine's own drive menu (Machine::drive_menu): one line on the bottom row to choose a
// removable drive, then swap, eject or toggle the protection of its medium.
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "platform/dos_files.hpp"
#include "platform/keyboard.hpp"
#include "platform/machine.hpp"
#include "platform/text_screen.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kEscape = 0x1B;

std::uint8_t upper(std::uint8_t key) {
  return key >= 'a' && key <= 'z' ? static_cast<std::uint8_t>(key - 'a' + 'A') : key;
}

// The menu while it is open. It holds the bottom row and the cursor as the program left them,
// and keeps the key recording paused (a replay makes the change with {Swap A} ... instead of
// typing the menu's keys); it gives all of that back when it closes, however it closes (the
// program may end while the menu waits for a key, when input ends).
class OpenMenu {
 public:
  OpenMenu(TextScreen& screen, Keyboard& keyboard, bool& open)
      : screen_(screen), keyboard_(keyboard), open_(open), row_(screen.rows() - 1), cursor_(screen.cursor()) {
    open_ = true;
    for (int x = 0; x < kScreenColumns; ++x) {
      codes_[static_cast<std::size_t>(x)] = screen_.code_at(x, row_);
      attrs_[static_cast<std::size_t>(x)] = screen_.attribute_at(x, row_);
    }
    keyboard_.pause_recording(true);
  }
  ~OpenMenu() {
    for (int x = 0; x < kScreenColumns; ++x)
      screen_.put(x, row_, codes_[static_cast<std::size_t>(x)], attrs_[static_cast<std::size_t>(x)]);
    screen_.set_cursor(cursor_.x, cursor_.y);
    screen_.set_cursor_visible(cursor_.visible);
    keyboard_.pause_recording(false);
    open_ = false;
  }
  OpenMenu(const OpenMenu&) = delete;
  OpenMenu& operator=(const OpenMenu&) = delete;

  // The row shows text in reverse, the cursor hidden.
  void show(std::string_view text) {
    for (int x = 0; x < kScreenColumns; ++x) {
      const auto i = static_cast<std::size_t>(x);
      const auto ch = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
      screen_.put(x, row_, one_byte_code(ch), attr::kReversed);
    }
    screen_.set_cursor_visible(false);
  }
  // The next key, letters in upper case.
  std::uint8_t read_key() { return upper(keyboard_.read()); }
  Keyboard& keyboard() { return keyboard_; }

 private:
  TextScreen& screen_;
  Keyboard& keyboard_;
  bool& open_;
  const int row_;
  const Cursor cursor_;
  std::array<CellCode, kScreenColumns> codes_{};
  std::array<std::uint8_t, kScreenColumns> attrs_{};
};

std::string removable_letters(const MachineProfile& profile) {
  std::string letters;
  for (const auto& [letter, config] : profile.drives)
    if (is_removable(config.kind)) letters += letter;
  return letters;
}

// The drive the person chooses among letters; 0 when they leave with Esc.
char choose_drive(OpenMenu& menu, const std::string& letters) {
  std::string prompt = " Drive menu: which drive?";
  for (char letter : letters) prompt += std::string(" ") + letter + ":";
  menu.show(prompt + "   Esc: back");
  for (;;) {
    const std::uint8_t key = menu.read_key();
    if (key == kEscape) return 0;
    if (letters.find(static_cast<char>(key)) != std::string::npos) return static_cast<char>(key);
  }
}

std::string medium_line(char drive, const RemovableState& state) {
  return std::string(" Drive ") + drive + ": disk " + std::to_string(state.medium + 1) + " of " +
         std::to_string(state.media) + (state.inserted ? "" : " (taken out)") +
         (state.write_protected ? ", protected" : "") +
         ".  S: swap  E: eject  P: " + (state.write_protected ? "unprotect" : "protect") + "   Esc: back";
}

// Swap, eject or toggle the protection, as the next key asks; Esc changes nothing. A preview's
// drive that was not copied (kept) keeps its protection.
void change_medium(OpenMenu& menu, DosFiles& files, const std::set<char>& kept, char drive,
                   const RemovableState& state) {
  for (;;) {
    const std::uint8_t key = menu.read_key();
    if (key == kEscape) return;
    MediumAction action = MediumAction::swap;
    if (key == 'S') {
      files.swap_medium(drive);
    } else if (key == 'E') {
      files.eject_medium(drive);
      action = MediumAction::eject;
    } else if (key == 'P') {
      if (state.write_protected && kept.contains(drive)) continue;
      files.set_write_protect(drive, !state.write_protected);
      action = state.write_protected ? MediumAction::unprotect : MediumAction::protect;
    } else {
      continue;
    }
    menu.keyboard().record_medium(action, drive);
    return;
  }
}

}  // namespace

void Machine::drive_menu() {
  if (in_drive_menu_) return;  // F11 inside the menu: it is already open
  OpenMenu menu(*screen_, *keyboard_, in_drive_menu_);
  const std::string letters = removable_letters(profile_);
  if (letters.empty()) {
    menu.show(" Drive menu: this machine has no removable drive.  Any key: back");
    menu.read_key();
    return;
  }
  const char chosen = choose_drive(menu, letters);
  if (!chosen) return;
  const auto state = files_->removable_state(chosen);
  if (state->media == 0) {
    // A drive the profile gives no media (media = []) stays empty: nothing to swap or protect.
    menu.show(std::string(" Drive ") + chosen +
              ": no disk (the machine profile gives it none).  Any key: back");
    menu.read_key();
    return;
  }
  menu.show(medium_line(chosen, *state));
  change_medium(menu, *files_, preview_kept_, chosen, *state);
}

}  // namespace platform
