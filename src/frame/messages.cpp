#include "frame/messages.hpp"

#include <array>
#include <stdexcept>
#include <string>

#include "platform/sjis.hpp"

namespace frame {
namespace {

constexpr std::array<const char*, static_cast<std::size_t>(Message::count_)> kMessages = {
    "メモリが足りません。",
    "指定したドライブは存在しません。\n",
    "拡張子の指定が間違っています。\n",
    "iｽｸﾘﾌﾟﾄ %s %s\n",
    "が見つかりません。",
    "がオープンできません。",
    "ＴＯＲＶＡ",
    "を中止しました。\n\x1b[>5l",
    "iｽｸﾘﾌﾟﾄ ",
    " に必須宣言 ",
    " がありません。\n",
    "\x1b[5mただ今読み込み中です。\x1b[m\n",
    "ｵﾌﾟｼｮﾝ %s は使えません。\n",
    "パス名は複数指定できません。\n",
    "DOSのバージョンが違います。\n",
    "ドライブ    で",
    "%sエラーが発生しました。  (A)中止 (R)もう一度 ?  ",
    "iｽｸﾘﾌﾟﾄの入っているディレクトリを入力してください。",
    "↓でSETUPも選択できます。",
    "ﾘﾀ-ﾝｷ-を押すとSETUPプログラムに移行します。",
    "↑でiｽｸﾘﾌﾟﾄが選択できます。",
    " ↑,↓で選び、ﾘﾀｰﾝｷｰを押してください。",
    "指定したディレクトリは存在しません。\n",
    "iｽｸﾘﾌﾟﾄ一覧",
    "SETUP.INIによるｲﾝｽﾄ-ﾙ",
};

constexpr std::array<const char*, kLastErrorCode> kErrorTexts = {
    "メモリが足りません。",
    "Script too big",
    "Can't allocate memory",
    "No cases in switch",
    "Unexpected case",
    "Unexpected default",
    "No such function",
    "Unexpected break",
    "Switch nesting error",
    "Undefined label",
    "Undefined system variable",
    "Type mismatch",
    "Stack overflow",
    "Stack underflow",
    "Can't include",
    "Too many include",
    "String too long",
    "Not left value",
    "Name table full",
    "Undefined opecode",
    "Syntax error",
    "Variable name too long",
    "Label too long",
    "Line too long",
    "Label already defined",
    "Divide by 0",
    "Unexpected label",
    "Jump table full",
};

template <std::size_t N>
std::array<std::string, N> to_shift_jis(const std::array<const char*, N>& texts) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto converted = platform::sjis::from_utf8(texts[i]);
    if (!converted) throw std::logic_error(std::string("message without a Shift-JIS form: ") + texts[i]);
    out[i] = std::move(*converted);
  }
  return out;
}

}  // namespace

std::string_view message(Message id) {
  static const auto table = to_shift_jis(kMessages);
  return table.at(static_cast<std::size_t>(id));
}

std::string_view error_text(int code) {
  static const auto table = to_shift_jis(kErrorTexts);
  if (code < kFirstErrorCode || code > kLastErrorCode) throw std::out_of_range("error code " + std::to_string(code));
  return table[static_cast<std::size_t>(code - kFirstErrorCode)];
}

}  // namespace frame

namespace frame {

std::string fill(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace frame
