#include "platform/key_recorder.hpp"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "platform/sjis.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kEnterByte = 0x0D;
constexpr std::uint8_t kEscByte = 0x1B;
constexpr std::uint8_t kBackspaceByte = 0x08;
constexpr std::uint8_t kTabByte = 0x09;
constexpr std::uint8_t kLineEndByte = 0x0A;  // a line end in a key file types it
constexpr std::uint8_t kFirstPrintable = 0x20;
constexpr std::uint8_t kLastPrintable = 0x7E;
constexpr std::uint8_t kFirstHalfWidthKatakana = 0xA1;
constexpr std::uint8_t kLastHalfWidthKatakana = 0xDF;

std::string raw_bytes(std::string_view bytes) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    text += "{x";
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
    text += '}';
  }
  return text;
}

std::string edit_key_name(EditKey key) {
  switch (key) {
    case EditKey::roll_up:
      return "{RollUp}";
    case EditKey::roll_down:
      return "{RollDown}";
    case EditKey::ins:
      return "{Ins}";
    case EditKey::del:
      return "{Del}";
    case EditKey::up:
      return "{Up}";
    case EditKey::left:
      return "{Left}";
    case EditKey::right:
      return "{Right}";
    case EditKey::down:
      return "{Down}";
  }
  return {};
}

std::string character_text(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() == 1) {
    const auto b = static_cast<std::uint8_t>(bytes[0]);
    switch (b) {
      case kEnterByte:
        return "{Enter}";
      case kEscByte:
        return "{Esc}";
      case kBackspaceByte:
        return "{BS}";
      case kTabByte:
        return "{Tab}";
      case kLineEndByte:
        return "\n";
      case '{':
        return "{{";
      default:
        break;
    }
    if (b >= kFirstPrintable && b <= kLastPrintable) return std::string(bytes);
  }
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  const bool katakana =
      bytes.size() == 1 && lead >= kFirstHalfWidthKatakana && lead <= kLastHalfWidthKatakana;
  const bool full_width = bytes.size() == 2 && sjis::is_lead(lead);
  // A character the script can spell: it must come back as the same bytes (CP932 has
  // characters with two codes, and the script's reader gives one of them).
  if (katakana || full_width) {
    if (const auto utf8 = sjis::to_utf8(bytes)) {
      if (const auto back = sjis::from_utf8(*utf8); back && *back == bytes) return *utf8;
    }
  }
  return raw_bytes(bytes);
}

}  // namespace

std::string key_script_text(const KeyPress& key) {
  switch (key.kind) {
    case KeyKind::character:
      return character_text(key.bytes);
    case KeyKind::edit:
      return edit_key_name(key.edit);
    case KeyKind::ctrl_c:
      return "{CtrlC}";
    case KeyKind::stop:
      return "{Stop}";
    case KeyKind::machine_menu:
      return {};
  }
  return {};
}

std::string key_script_text(MediumAction action, char drive_letter) {
  const char* name = "";
  switch (action) {
    case MediumAction::swap:
      name = "{Swap ";
      break;
    case MediumAction::eject:
      name = "{Eject ";
      break;
    case MediumAction::protect:
      name = "{Protect ";
      break;
    case MediumAction::unprotect:
      name = "{Unprotect ";
      break;
  }
  return std::string(name) + drive_letter + "}";
}

KeyRecorder::KeyRecorder(std::filesystem::path file, bool continue_file) : file_(std::move(file)) {
  if (!continue_file) {
    std::ofstream fresh(file_, std::ios::binary | std::ios::trunc);
    if (!fresh) throw std::runtime_error("cannot write the key recording " + file_.string());
  }
  // Appending: a child program on the same machine writes to the same file in between.
  out_.open(file_, std::ios::binary | std::ios::app);
  if (!out_) throw std::runtime_error("cannot write the key recording " + file_.string());
}

void KeyRecorder::put(std::string_view text) {
  if (text.empty() || !error_.empty()) return;
  // Flushed at once: a run that is killed keeps the keys typed so far.
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
  if (!out_) error_ = "cannot write the key recording " + file_.string();
}

}  // namespace platform
