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

struct ErrorRow {
  ErrorCode code;
  const char* text;
};

constexpr std::array<ErrorRow, kErrorCodeCount> kErrorRows = {{
    {ErrorCode::not_enough_memory, "メモリが足りません。"},
    {ErrorCode::script_too_big, "Script too big"},
    {ErrorCode::cannot_allocate_memory, "Can't allocate memory"},
    {ErrorCode::no_cases_in_switch, "No cases in switch"},
    {ErrorCode::unexpected_case, "Unexpected case"},
    {ErrorCode::unexpected_default, "Unexpected default"},
    {ErrorCode::no_such_function, "No such function"},
    {ErrorCode::unexpected_break, "Unexpected break"},
    {ErrorCode::switch_nesting_error, "Switch nesting error"},
    {ErrorCode::undefined_label, "Undefined label"},
    {ErrorCode::undefined_system_variable, "Undefined system variable"},
    {ErrorCode::type_mismatch, "Type mismatch"},
    {ErrorCode::stack_overflow, "Stack overflow"},
    {ErrorCode::stack_underflow, "Stack underflow"},
    {ErrorCode::cannot_include, "Can't include"},
    {ErrorCode::too_many_include, "Too many include"},
    {ErrorCode::string_too_long, "String too long"},
    {ErrorCode::not_left_value, "Not left value"},
    {ErrorCode::name_table_full, "Name table full"},
    {ErrorCode::undefined_opcode, "Undefined opecode"},
    {ErrorCode::syntax_error, "Syntax error"},
    {ErrorCode::variable_name_too_long, "Variable name too long"},
    {ErrorCode::label_too_long, "Label too long"},
    {ErrorCode::line_too_long, "Line too long"},
    {ErrorCode::label_already_defined, "Label already defined"},
    {ErrorCode::divide_by_zero, "Divide by 0"},
    {ErrorCode::unexpected_label, "Unexpected label"},
    {ErrorCode::jump_table_full, "Jump table full"},
}};

// Row k holds the code numbered k + 1, so that the table is indexed by the code.
constexpr bool rows_in_code_order() {
  for (std::size_t i = 0; i < kErrorRows.size(); ++i)
    if (static_cast<std::size_t>(kErrorRows[i].code) != i + 1) return false;
  return true;
}
static_assert(rows_in_code_order());

std::array<const char*, kErrorCodeCount> error_texts() {
  std::array<const char*, kErrorCodeCount> texts{};
  for (std::size_t i = 0; i < kErrorRows.size(); ++i) texts[i] = kErrorRows[i].text;
  return texts;
}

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

std::string_view error_text(ErrorCode code) {
  static const auto table = to_shift_jis(error_texts());
  const auto number = static_cast<std::size_t>(code);
  if (number < 1 || number > kErrorCodeCount) throw std::out_of_range("error code " + std::to_string(number));
  return table[number - 1];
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
