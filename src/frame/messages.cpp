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

// In the order of the error codes.
constexpr platform::MessageRow<int> kErrorTexts[] = {
    {1, "メモリが足りません。"},
    {2, "Script too big"},
    {3, "Can't allocate memory"},
    {4, "No cases in switch"},
    {5, "Unexpected case"},
    {6, "Unexpected default"},
    {7, "No such function"},
    {8, "Unexpected break"},
    {9, "Switch nesting error"},
    {10, "Undefined label"},
    {11, "Undefined system variable"},
    {12, "Type mismatch"},
    {13, "Stack overflow"},
    {14, "Stack underflow"},
    {15, "Can't include"},
    {16, "Too many include"},
    {17, "String too long"},
    {18, "Not left value"},
    {19, "Name table full"},
    {20, "Undefined opecode"},
    {21, "Syntax error"},
    {22, "Variable name too long"},
    {23, "Label too long"},
    {24, "Line too long"},
    {25, "Label already defined"},
    {26, "Divide by 0"},
    {27, "Unexpected label"},
    {28, "Jump table full"},
};

using Messages = platform::MessageTable<kMessages>;
using ErrorTexts = platform::MessageTable<kErrorTexts>;
static_assert(kErrorTexts[0].id == kFirstErrorCode && ErrorTexts::contains(kLastErrorCode) &&
                  !ErrorTexts::contains(kLastErrorCode + 1),
              "one text for every error code");

}  // namespace

std::string_view message(Message id) { return Messages::sjis(id); }

std::string_view error_text(int code) {
  if (!ErrorTexts::contains(code)) throw std::out_of_range("error code " + std::to_string(code));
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
