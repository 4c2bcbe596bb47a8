#include "setupini/messages.hpp"

#include "platform/message_table.hpp"

namespace setupini {
namespace {

// In the order of Text.
constexpr platform::MessageRow<Text> kTexts[] = {
    {Text::mode_start, "\x1b[m\x1b[>3l\x1b[>1h"},
    {Text::function_keys_shown, "\x1b[>1l"},
    {Text::new_line, "\n"},
    {Text::echo_colour, "\x1b[37m"},
    {Text::erecho_colour, "\x1b[33m"},
    {Text::attributes_reset, "\x1b[m"},
    {Text::line_mode_25, "\x1b[>3l"},
    {Text::cursor_hidden, "\x1b[>5h"},
    {Text::cursor_shown, "\x1b[>5l"},
    {Text::clear_screen, "\x1b[2J"},
    {Text::screen_title, "  ＳＥＴＵＰ．ＩＮＩによるインストール\n"},
    {Text::rule_attribute, "\x1b[22m"},
    {Text::makers_notice, " (C) 2026 the torva project"},
    {Text::heading, "\x1b[m\x1b[4;1Hアプリケーションプログラムを登録するドライブ名の指定\n"},
    {Text::hint_fixed_1, "固定ディスクに登録する場合は、ＭＳ－ＤＯＳシステムの全ファイルが固定ディスクに\n"},
    {Text::hint_fixed_2, "コピーされている必要があります\n"},
    {Text::hint_optical_1,
     "固定ディスクや光ディスクに登録する場合は、ＭＳ－ＤＯＳシステムの全ファイルが、\n"},
    {Text::hint_optical_2, "固定ディスクまたは光ディスクにコピーされている必要があります\n"},
    {Text::hint_floppy,
     "フロッピィディスクに登録する場合は、指定するドライブに最初はＭＳ－ＤＯＳシステム"
     "ディスクをセットしてください"},
    {Text::connected_drives, "\x1b[17;1H＜接続ドライブ＞\n"},
    {Text::class_floppy, "フロッピィディスク："},
    {Text::class_ram, "ＲＡＭドライブ　　："},
    {Text::class_fixed, "固定ディスク　　　："},
    {Text::class_optical, "光ディスク　　　　："},
    {Text::ask_target, "\x1b[m\x1b[22;1Hアプリケーションプログラムを登録するドライブ名を指定してください"},
    {Text::arrows_drive, "\x1b[23;1H矢印キー（←・→）でドライブを選択し、リターンキーを押してください"},
    {Text::target_line, "\x1b[10;1H登録するドライブ           :  "},
    {Text::insert_application_1,
     "\x1b[12;1H登録するアプリケーションプログラムの入っているディスクをドライブにセットして、\n"},
    {Text::insert_application_2, "そのドライブ名を指定してください\n"},
    {Text::ask_application,
     "\x1b[22;1H登録するアプリケーションプログラムの入っているドライブを指定してください"},
    {Text::application_line, "\x1b[15;1Hアプリケーションのドライブ :  "},
    {Text::ask_confirm, "\x1b[22;1Hアプリケーションプログラムの登録をします  よろしいですか"},
    {Text::arrows_item, "\x1b[23;1H矢印キー（←・→）で項目を選択し、リターンキーを押してください"},
    {Text::yes, "はい"},
    {Text::no, "いいえ"},
    {Text::subject_definition, "登録用定義ファイル"},
    {Text::subject_autoexec, "ＡＵＴＯＥＸＥＣ．ＢＡＴ"},
    {Text::subject_config, "ＣＯＮＦＩＧ．ＳＹＳ"},
    {Text::subject_device, "固有環境ファイル"},
    {Text::subject_menu, "ＭＥＮＵ．ＭＮＵ"},
    {Text::subject_temporary, "テンポラリファイル"},
    {Text::subject_dosshell, "ＤＯＳＳＨＥＬＬ．ＩＮＩ"},
    {Text::subject_condition, "動作条件ファイル"},
    {Text::operation_open, "がオープン"},
    {Text::operation_create, "が作成"},
    {Text::operation_close, "がクローズ"},
    {Text::operation_update, "が更新"},
    {Text::operation_read, "の読込みが"},
    {Text::operation_write, "の書込みが"},
    {Text::cannot, "できません"},
    {Text::state_too_large, "が大きすぎます"},
    {Text::state_no_memory, "のためのメモリが足りません"},
    {Text::state_bad_format, "の形式が不正です"},
    {Text::state_grammar, "に文法誤りがあります"},
    {Text::error_happened, "エラーが発生しました"},
    {Text::joiner_of, "の"},
    {Text::joiner_at, "で"},
    {Text::joiner_line, "行目"},
};

using Texts = platform::MessageTable<kTexts>;

// How a message is put together from its pieces.
enum class Shape : std::uint8_t {
  operation,  // subject, operation, "できません"
  state,      // subject, state
  line,       // definition file, "の", the current line between blanks, "行目", tail
};

struct Failure {
  SetupError code;
  Shape shape;
  Text subject;
  Text piece;  // the operation, the state, or the tail of the line shape
};

constexpr Failure kFailures[] = {
    {SetupError::syntax, Shape::line, Text::subject_definition, Text::state_grammar},
    {SetupError::program_failed, Shape::line, Text::subject_definition, Text::error_happened},
    {SetupError::definition_format, Shape::state, Text::subject_definition, Text::state_bad_format},
    {SetupError::definition_grammar, Shape::state, Text::subject_definition, Text::state_grammar},
    {SetupError::definition_open, Shape::operation, Text::subject_definition, Text::operation_open},
    {SetupError::definition_too_large, Shape::state, Text::subject_definition, Text::state_too_large},
    {SetupError::definition_memory, Shape::state, Text::subject_definition, Text::state_no_memory},
    {SetupError::definition_close, Shape::operation, Text::subject_definition, Text::operation_close},
    {SetupError::autoexec_create, Shape::operation, Text::subject_autoexec, Text::operation_create},
    {SetupError::autoexec_write, Shape::operation, Text::subject_autoexec, Text::operation_write},
    {SetupError::autoexec_close, Shape::operation, Text::subject_autoexec, Text::operation_close},
    {SetupError::config_create, Shape::operation, Text::subject_config, Text::operation_create},
    {SetupError::config_open, Shape::operation, Text::subject_config, Text::operation_open},
    {SetupError::config_close, Shape::operation, Text::subject_config, Text::operation_close},
    {SetupError::config_write, Shape::operation, Text::subject_config, Text::operation_write},
    {SetupError::config_too_large, Shape::state, Text::subject_config, Text::state_too_large},
    {SetupError::config_memory, Shape::state, Text::subject_config, Text::state_no_memory},
    {SetupError::config_format, Shape::state, Text::subject_config, Text::state_bad_format},
    {SetupError::config_grammar, Shape::state, Text::subject_config, Text::state_grammar},
    {SetupError::device_create, Shape::operation, Text::subject_device, Text::operation_create},
    {SetupError::device_close, Shape::operation, Text::subject_device, Text::operation_close},
    {SetupError::device_write, Shape::operation, Text::subject_device, Text::operation_write},
    {SetupError::menu_open, Shape::operation, Text::subject_menu, Text::operation_open},
    {SetupError::menu_too_large, Shape::state, Text::subject_menu, Text::state_too_large},
    {SetupError::menu_memory, Shape::state, Text::subject_menu, Text::state_no_memory},
    {SetupError::menu_read, Shape::operation, Text::subject_menu, Text::operation_read},
    {SetupError::menu_close, Shape::operation, Text::subject_menu, Text::operation_close},
    {SetupError::temporary_create, Shape::operation, Text::subject_temporary, Text::operation_create},
    {SetupError::temporary_close, Shape::operation, Text::subject_temporary, Text::operation_close},
    {SetupError::temporary_write, Shape::operation, Text::subject_temporary, Text::operation_write},
    {SetupError::menu_update, Shape::operation, Text::subject_menu, Text::operation_update},
    {SetupError::condition_create, Shape::operation, Text::subject_condition, Text::operation_create},
    {SetupError::condition_close, Shape::operation, Text::subject_condition, Text::operation_close},
    {SetupError::condition_write, Shape::operation, Text::subject_condition, Text::operation_write},
    {SetupError::dosshell_open, Shape::operation, Text::subject_dosshell, Text::operation_open},
    {SetupError::dosshell_memory, Shape::state, Text::subject_dosshell, Text::state_no_memory},
    {SetupError::dosshell_read, Shape::operation, Text::subject_dosshell, Text::operation_read},
    {SetupError::dosshell_update, Shape::operation, Text::subject_dosshell, Text::operation_update},
    {SetupError::dosshell_close, Shape::operation, Text::subject_dosshell, Text::operation_close},
};

}  // namespace

const std::string& text(Text id) { return Texts::sjis(id); }

std::string failure_message(SetupError code, int current_line) {
  for (const auto& failure : kFailures) {
    if (failure.code != code) continue;
    std::string out = text(failure.subject);
    switch (failure.shape) {
      case Shape::operation:
        out += text(failure.piece);
        out += text(Text::cannot);
        break;
      case Shape::state:
        out += text(failure.piece);
        break;
      case Shape::line:
        out += text(Text::joiner_of);
        // Appended piece by piece: GCC 12 takes " " + std::to_string(...), once inlined
        // here, for an overlapping copy (a false -Wrestrict).
        out += ' ';
        out += std::to_string(current_line);
        out += ' ';
        out += text(Text::joiner_line);
        if (failure.piece == Text::error_happened) out += text(Text::joiner_at);
        out += text(failure.piece);
        break;
    }
    return out;
  }
  return {};
}

}  // namespace setupini
