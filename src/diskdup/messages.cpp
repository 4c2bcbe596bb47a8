#include "diskdup/messages.hpp"

#include <stdexcept>

#include "platform/message_table.hpp"

namespace diskdup {
namespace {

// In the order of Msg.
constexpr platform::MessageRow<Msg> kMessages[] = {
    {Msg::banner_title, "diskdup Version 1.00  ディスク複写・照合プログラム\n"},
    {Msg::banner_notice, "同じ形式でフォーマットしたディスクへ、全セクタを複写して照合します\n\n"},
    {Msg::usage_1, "使い方 A>%s 送り側ドライブ　受け側ドライブ　[オプション]\n"},
    {Msg::usage_2, "\n"},
    {Msg::usage_3, "[オプション]\n"},
    {Msg::usage_4, "  /C 又は /V  ディスクの照合のみ行う\n"},
    {Msg::usage_5, "  /N          照合しないでコピーする\n"},
    {Msg::usage_6, "  /P          キー入力しないで実行\n"},
    {Msg::usage_7, "\n"},
    {Msg::usage_8, "[例]\n"},
    {Msg::usage_9, "  A>%s A: B:     （ＡドライブからＢドライブにコピーして照合する）\n"},
    {Msg::usage_10, "  A>%s A: B: /V  （ＡドライブとＢドライブを照合する）\n"},
    {Msg::usage_11, "  A>%s A: B: /N  （ＡドライブからＢドライブにコピーする）\n"},
    {Msg::usage_12, "\n"},
    {Msg::bad_drive_argument, "ドライブの指定が不正です\n"},
    {Msg::bad_parameter, "パラメータの指定が不正です\n"},
    {Msg::bad_option, "オプションの指定が不正です\n"},
    {Msg::no_such_drive, "ドライブ %c: はありません\n"},
    {Msg::memory_allocation_broken, "メモリアロケーションが不正です\n"},
    {Msg::memory_short, "メモリが足りません\n"},
    {Msg::again_copy, "\n別のディスクをコピーしますか <Y/N> ?"},
    {Msg::again_verify, "\n別のディスクを照合しますか <Y/N> ?"},
    {Msg::title_copy, "ディスクのコピーを行います"},
    {Msg::title_verify, "ディスクの照合を行います"},
    {Msg::title_single_drive, "( ドライブ %c: のみ使用 )\n\n"},
    {Msg::title_copy_two_drives, "( ドライブ %c: → ドライブ %c: )\n\n"},
    {Msg::title_verify_two_drives, "( ドライブ %c: と ドライブ %c: )\n\n"},
    {Msg::insert_source, "送り側ディスクをドライブ %c: に挿入してください\n"},
    {Msg::insert_destination_then_blank, "受け側ディスクをドライブ %c: に挿入してください\n\n"},
    {Msg::insert_destination, "受け側ディスクをドライブ %c: に挿入してください\n"},
    {Msg::insert_source_protected, "送り側ディスクを書込み禁止にしてドライブ %c: に挿入してください\n"},
    {Msg::press_any_key, "準備ができたらどれかのキーを押してください"},
    {Msg::formats_differ, "ディスケットの種類が違います\n"},
    {Msg::pass_insert_source, "\n\x1b[m送り側ディスクをドライブ %c: に挿入してください\n"},
    {Msg::pass_source_differs, "\n\x1b[m送り側ディスクの種類が違います\n"},
    {Msg::pass_insert_destination, "\n\x1b[m受け側ディスクをドライブ %c: に挿入してください\n"},
    {Msg::pass_destination_differs, "\n\x1b[m受け側ディスクの種類が違います\n"},
    {Msg::bytes_done, "\x1b[m\r\x1b[65C%7ld"},
    {Msg::copy_finished, "\x1b[m\n\nコピーを終了しました\n"},
    {Msg::verify_finished, "\x1b[m\n\n照合を終了しました\n"},
    {Msg::difference_line, "%04X:%02X - %02X\n"},
    {Msg::legend_source_read, "\x1b[7;32m \x1b[m:送り側読込み "},
    {Msg::legend_destination_write, "\x1b[7;33m \x1b[m:受け側書込み "},
    {Msg::legend_verify, "\x1b[7;34m \x1b[m:受け側読込み \x1b[7;36m \x1b[m:照合"},
    {Msg::legend_end, "\n\n\x1b[m"},
    {Msg::scale, "0 %%                     50 %%                   100 %%     総容量   処理済\n"},
    {Msg::empty_bar, "\x1b[7;37m                                                  "},
    {Msg::total_size, "\x1b[m\r\x1b[56C%7ld"},
    {Msg::bar_colour, "\r%s"},
    {Msg::bar_skip, "\x1b[%dC"},
    {Msg::colour_source_read, "\x1b[7;32m"},
    {Msg::colour_destination_write, "\x1b[7;33m"},
    {Msg::colour_read_back, "\x1b[7;34m"},
    {Msg::colour_compare, "\x1b[7;36m"},
    {Msg::open_prompt_lines, "\x1b[m\n\n\x1b[3A\x1b[2L"},
    {Msg::io_error_line, "[ドライブ %c: セクタ %d %s中] %s\n"},
    {Msg::reading, "読込み"},
    {Msg::writing, "書込み"},
    {Msg::stopping, "中止します\x1b[J\n"},
    {Msg::io_error_question, "\r中止<A>, もう一度<R>, 無視<I>? \x1b[K"},
    {Msg::answer_ignore, "%c ... 強行します\n\n"},
    {Msg::answer_retry, "%c ... 再試行します\n\n"},
    {Msg::answer_abort, "%c ... 中止します\x1b[J\n"},
    {Msg::mismatch_line, "セクタ %d の内容が違います\n"},
    {Msg::mismatch_question, "\r中止<A>, 次に進む<N>, 内容表示<D>? \x1b[K"},
    {Msg::answer_next, "%c ... 次に進みます\n\n"},
    {Msg::answer_dump, "%c ... 内容を表示します\x1b[J\n"},
    {Msg::error_write_protect, "書込み禁止です."},
    {Msg::error_unknown_unit, "ドライブの指定が違います."},
    {Msg::error_not_ready, "ドライブの準備ができていません."},
    {Msg::error_unknown_command, "無効なコマンドです."},
    {Msg::error_data, "データエラーです."},
    {Msg::error_bad_request_length, "要求形式が違います."},
    {Msg::error_seek, "シークエラーです."},
    {Msg::error_unknown_media, "このディスクは使えません."},
    {Msg::error_sector_not_found, "セクタが見つかりません."},
    {Msg::error_out_of_paper, "用紙がありません."},
    {Msg::error_write_fault, "書込みができません."},
    {Msg::error_read_fault, "読取りができません."},
    {Msg::error_general_failure, "エラーです."},
    {Msg::cursor_hidden, "\x1b[>5h"},
    {Msg::cursor_shown, "\x1b[>5l"},
    {Msg::erase_line, "\r\x1b[K"},
    {Msg::erase_two_lines, "\r\x1b[K\x1b[A\x1b[K\r"},
    {Msg::erase_two_lines_up, "\r\x1b[K\x1b[A\x1b[K\x1b[A"},
    {Msg::new_line, "\n"},
    {Msg::two_new_lines, "\n\n"},
    {Msg::attributes_reset, "\x1b[m"},
    {Msg::break_reset, "\x1b[m\x1b[>5l\n"},
};

using Messages = platform::MessageTable<kMessages>;

void append_padded(std::string& out, const std::string& digits, int width, bool zero_pad) {
  const bool negative = !digits.empty() && digits[0] == '-';
  const int pad = width - static_cast<int>(digits.size());
  if (pad <= 0) {
    out += digits;
  } else if (zero_pad) {
    if (negative) out += '-';
    out.append(static_cast<std::size_t>(pad), '0');
    out += negative ? digits.substr(1) : digits;
  } else {
    out.append(static_cast<std::size_t>(pad), ' ');
    out += digits;
  }
}

std::string hex_digits(unsigned long v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return s;
}

}  // namespace

const std::string& message(Msg id) { return Messages::sjis(id); }

std::string format(std::string_view text, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  auto take = [&](bool want_text) -> const FormatArg& {
    if (next == args.end() || next->is_text != want_text)
      throw std::invalid_argument("format without a matching argument: " + std::string(text));
    return *next++;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) throw std::invalid_argument("format ends in '%': " + std::string(text));
    if (text[i] == '%') {
      out += '%';
      continue;
    }
    const bool zero_pad = text[i] == '0';
    if (zero_pad) ++i;
    int width = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') width = width * 10 + (text[i++] - '0');
    if (i < text.size() && text[i] == 'l') ++i;
    if (i == text.size())
      throw std::invalid_argument("format ends inside a conversion: " + std::string(text));
    switch (text[i]) {
      case 'd':
        append_padded(out, std::to_string(take(false).number), width, zero_pad);
        break;
      case 'X':
        append_padded(out, hex_digits(static_cast<unsigned long>(take(false).number)), width, zero_pad);
        break;
      case 'c':
        append_padded(out, std::string(1, static_cast<char>(take(false).number)), width, false);
        break;
      case 's':
        append_padded(out, std::string(take(true).text), width, false);
        break;
      default:
        throw std::invalid_argument("format with an unknown conversion: " + std::string(text));
    }
  }
  if (next != args.end())
    throw std::invalid_argument("format with arguments left over: " + std::string(text));
  return out;
}

}  // namespace diskdup
