#include "frame/messages.hpp"

#include <stdexcept>
#include <string>

#include "platform/message_table.hpp"

namespace frame {
namespace {

// In the order of Message.
constexpr platform::MessageRow<Message> kMessages[] = {
    {Message::not_enough_memory, "メモリが足りません。"},
    {Message::drive_missing, "指定したドライブは存在しません。\n"},
    {Message::extension_wrong, "拡張子の指定が間違っています。\n"},
    {Message::script_file_format, "iｽｸﾘﾌﾟﾄ %s %s\n"},
    {Message::script_not_found, "が見つかりません。"},
    {Message::script_cannot_open, "がオープンできません。"},
    {Message::program_title, "ＴＯＲＶＡ"},
    {Message::aborted, "を中止しました。\n\x1b[>5l"},
    {Message::script_prefix, "iｽｸﾘﾌﾟﾄ "},
    {Message::declarations_missing, " に必須宣言 "},
    {Message::declarations_end, " がありません。\n"},
    {Message::reading_notice, "\x1b[5mただ今読み込み中です。\x1b[m\n"},
    {Message::option_refused, "ｵﾌﾟｼｮﾝ %s は使えません。\n"},
    {Message::second_path, "パス名は複数指定できません。\n"},
    {Message::dos_version_wrong, "DOSのバージョンが違います。\n"},
    {Message::critical_drive, "ドライブ    で"},
    {Message::critical_error, "%sエラーが発生しました。  (A)中止 (R)もう一度 ?  "},
    {Message::list_directory_help, "iｽｸﾘﾌﾟﾄの入っているディレクトリを入力してください。"},
    {Message::list_setup_hint, "↓でSETUPも選択できます。"},
    {Message::setup_return_help, "ﾘﾀ-ﾝｷ-を押すとSETUPプログラムに移行します。"},
    {Message::setup_back_help, "↑でiｽｸﾘﾌﾟﾄが選択できます。"},
    {Message::list_select_help, " ↑,↓で選び、ﾘﾀｰﾝｷｰを押してください。"},
    {Message::directory_missing, "指定したディレクトリは存在しません。\n"},
    {Message::list_heading, "iｽｸﾘﾌﾟﾄ一覧"},
    {Message::setup_item, "SETUP.INIによるｲﾝｽﾄ-ﾙ"},
};

// In the order of the error codes, from 1.
constexpr platform::MessageRow<ErrorCode> kErrorTexts[] = {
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
};

using Messages = platform::MessageTable<kMessages>;
using ErrorTexts = platform::MessageTable<kErrorTexts>;
static_assert(kErrorTexts[0].id == ErrorCode::not_enough_memory && std::size(kErrorTexts) == kErrorCodeCount,
              "one text for every error code");

}  // namespace

std::string_view message(Message id) { return Messages::sjis(id); }

std::string_view error_text(ErrorCode code) {
  if (!ErrorTexts::contains(code))
    throw std::out_of_range("error code " + std::to_string(static_cast<int>(code)));
  return ErrorTexts::sjis(code);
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
