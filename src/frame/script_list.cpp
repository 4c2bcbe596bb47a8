#include "frame/script_list.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "frame/command_line.hpp"
#include "frame/console.hpp"
#include "frame/edit_field.hpp"
#include "frame/messages.hpp"
#include "frame/paths.hpp"
#include "frame/runtime.hpp"
#include "frame/text_window.hpp"
#include "platform/dos_file.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "platform/sjis.hpp"
#include "platform/text_reader.hpp"
#include "script/lexer.hpp"

namespace frame {
namespace {

constexpr int kReturn = 0x0D;
constexpr int kEscape = 0x1B;
constexpr int kFirstListRow = 4;
constexpr int kHelpRow = 21;  // cell row; screen line 22
constexpr const char* kBannerText = "TORVA V1.1                 (C) 2026 the torva project";

constexpr std::size_t kHeadReadBytes = 512;

// Lines of a script head as DOS text mode reads them, at most kHeadLineBytes bytes a line (a
// longer one comes in pieces); a file that cannot be opened has none.
class HeadReader {
 public:
  HeadReader(platform::DosFiles& files, std::string_view path)
      : file_(platform::DosFile::open(files, path, platform::OpenAccess::read).value),
        text_(file_, kHeadReadBytes) {}

  bool next_line(std::string& line) {
    std::array<char, kHeadLineBytes> bytes;
    const std::size_t length = text_.read_line(bytes);
    line.assign(bytes.data(), length);
    return length > 0;
  }

 private:
  platform::DosFile file_;
  platform::TextReader text_;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The raw value text when line assigns key: after leading blanks, key, blanks, "=", blanks.
std::optional<std::string_view> assigned_value(std::string_view line, std::string_view key) {
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (line.substr(i, key.size()) != key) return std::nullopt;
  i += key.size();
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  ++i;
  while (i < line.size() && is_blank(line[i])) ++i;
  return line.substr(i);
}

// The value's first byte is taken for the opening quote and skipped, whatever it is.
std::string take_value(std::string_view value, int width) {
  if (value.empty()) return {};
  return finish_value(value.substr(1, static_cast<std::size_t>(width)));
}

void show_directory_help(Runtime& runtime) {
  auto& console = runtime.console();
  console.line_clear(22);
  console.line_clear(23);
  runtime.windows().text_at(14, kHelpRow, message(Message::list_directory_help), ATTR_NORMAL, 56);
  runtime.windows().text_at(27, kHelpRow + 1, message(Message::list_setup_hint), ATTR_NORMAL, 25);
}

void show_setup_help(Runtime& runtime) {
  auto& console = runtime.console();
  console.line_clear(22);
  console.line_clear(23);
  runtime.windows().text_at(18, kHelpRow, message(Message::setup_return_help), ATTR_NORMAL, 43);
  runtime.windows().text_at(26, kHelpRow + 1, message(Message::setup_back_help), ATTR_NORMAL, 27);
}

void empty_keyboard(Console& console) {
  while (console.key_poll() != 0) {
  }
}

}  // namespace

std::string finish_value(std::string_view raw) {
  std::string text(raw);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;  // a backslash and the byte after it go together
    } else if (text[i] == '"') {
      text.resize(i);
      break;
    }
  }
  text.push_back('\0');
  sjis_trim(text.data(), text.size() - 1);
  text.resize(script::unescape(text.data()));
  return text;
}

ScriptHead read_title_and_mount(Runtime& runtime, std::string_view path) {
  ScriptHead head;
  HeadReader reader(runtime.machine().files(), path);
  std::string line;
  while ((head.title.empty() || head.mount.empty()) && reader.next_line(line)) {
    if (auto v = assigned_value(line, ".mount")) head.mount = take_value(*v, kMountWidth);
    if (auto v = assigned_value(line, ".title")) head.title = take_value(*v, kTitleWidth);
  }
  return head;
}

std::string read_head_value(Runtime& runtime, std::string_view path, std::string_view key, int width) {
  HeadReader reader(runtime.machine().files(), path);
  std::string line;
  while (reader.next_line(line))
    if (auto v = assigned_value(line, key)) return take_value(*v, width);
  return {};
}

std::vector<ListEntry> scan_scripts(Runtime& runtime, const CategoryTable& categories, std::string_view dir) {
  std::vector<ListEntry> list;
  auto& files = runtime.machine().files();
  platform::FindState found;
  const std::string pattern = std::string(dir) + "*.SUP";
  for (auto error = files.find_first(pattern, 0, found); error == platform::DosError::none;
       error = files.find_next(found)) {
    const std::string name = found.name.substr(0, found.name.find('.'));
    const auto head = read_title_and_mount(runtime, std::string(dir) + found.name);
    if (!categories.admits(head.mount)) continue;
    // Equal names go after the ones already there.
    const auto at = std::upper_bound(list.begin(), list.end(), name,
                                     [](const std::string& n, const ListEntry& e) { return n < e.name; });
    list.insert(at, ListEntry{name, head.title});
    if (list.size() == kMaxListEntries) break;
  }
  return list;
}

void show_banner(Runtime& runtime, bool list_active) {
  auto& console = runtime.console();
  if (list_active) console.con_puts("\x1b[>5l\x1b[7m");
  console.con_puts("\x1b[3;2H");
  console.con_puts(message(Message::list_heading));
  console.con_puts("\x1b[m");
  console.con_puts(" \x1b[s");
  console.con_puts("\x1b[1;1H");
  console.con_puts(kBannerText);
  console.con_puts("\x1b[u");
  if (!list_active) console.con_puts("\x1b[>5h\x1b[7m");
  console.con_puts("\x1b[5;2H");
  console.con_puts(message(Message::setup_item));
  console.con_puts("\x1b[m\n");
}

void setup_choice(Runtime& runtime, int key) {
  if (key != kKeyDown) return;
  show_setup_help(runtime);
  show_banner(runtime, false);
  for (;;) {
    const int k = runtime.console().key_wait();
    if (k == kReturn) enter_setup_mode(runtime);
    if (k == kKeyUp || k == kEscape) {
      show_directory_help(runtime);
      show_banner(runtime, true);
      return;
    }
  }
}

void draw_list(Runtime& runtime, const std::vector<ListEntry>& list, int cur, int top) {
  const int count = static_cast<int>(list.size());
  for (int i = 0; i < kListRows; ++i) {
    const int k = top + i;
    std::string number, name, title;
    if (k < count) {
      char text[16];
      std::snprintf(text, sizeof text, "%4d. ", k + 1);
      number = text;
      name = list[static_cast<std::size_t>(k)].name;
      title = list[static_cast<std::size_t>(k)].title;
    }
    const std::uint8_t attr = i == cur ? ATTR_REVERSE : ATTR_NORMAL;
    runtime.windows().text_at(1, kFirstListRow + i, number, attr, 6);
    runtime.windows().text_at(7, kFirstListRow + i, name, attr, 11);
    runtime.windows().text_at(18, kFirstListRow + i, title, attr, 60);
  }
}

int select_script(Runtime& runtime, const std::vector<ListEntry>& list) {
  auto& console = runtime.console();
  const int count = static_cast<int>(list.size());
  for (int line = 4; line <= 23; ++line) console.line_clear(line);
  int top = 0;
  int cur = 0;
  draw_list(runtime, list, cur, top);
  console.line_clear(22);
  runtime.windows().text_at(20, kHelpRow, message(Message::list_select_help), ATTR_NORMAL, 56);
  empty_keyboard(console);

  auto down = [&] {
    if (top + cur < count - 1) {
      if (cur < kListRows - 1)
        ++cur;
      else
        ++top;
    }
  };
  auto up = [&] {
    if (cur > 0)
      --cur;
    else if (top > 0)
      --top;
  };
  for (;;) {
    const int k = console.key_wait();
    if (k == kReturn) {
      const int index = top + cur;
      return index >= count ? index - count : index;
    }
    if (k == kEscape) return -1;
    if (k == kKeyDown) {
      down();
    } else if (k == kKeyUp) {
      up();
    } else if (k == kKeyRollDown) {
      for (int i = 0; i < kListRows; ++i) {
        if (top > 0)
          --top;
        else
          up();
      }
    } else if (k == kKeyRollUp) {
      for (int i = 0; i < kListRows; ++i) {
        if (top + kListRows < count)
          ++top;
        else
          down();
      }
    }
    draw_list(runtime, list, cur, top);
  }
}

std::string run_script_list(Runtime& runtime, const CategoryTable& categories, std::string_view dir) {
  auto& console = runtime.console();
  auto& windows = runtime.windows();
  console.screen_clear();
  const Runtime::ScriptListPhase list_phase(runtime);
  std::string field(dir.substr(0, dir.find('\0')));
  if (field.size() > static_cast<std::size_t>(kDirectoryFieldBytes)) {
    field.resize(kDirectoryFieldBytes);
    field.push_back('\0');
    sjis_trim(field.data(), kDirectoryFieldBytes);
    field.resize(std::char_traits<char>::length(field.data()));
  }
  show_directory_help(runtime);

  std::string result;
  for (;;) {
    for (int r = kFirstListRow; r < kFirstListRow + kListRows; ++r)
      windows.text_at(0, r, "", ATTR_NORMAL, 80);
    show_banner(runtime, true);
    empty_keyboard(console);
    console.cursor_show();
    field = edit_field(console, field, kDirectoryFieldBytes, FieldMode::bracket,
                       [&runtime](int key) { setup_choice(runtime, key); });
    console.cursor_hide();

    std::string_view text;
    if (drive_invalid(runtime.machine(), field)) {
      text = message(Message::drive_missing);
    } else if (!is_directory(runtime.machine(), field)) {
      text = message(Message::directory_missing);
    }
    if (!text.empty()) {
      const int n = static_cast<int>(text.size());
      console.line_clear(22);
      windows.text_at(40 - n / 2, kHelpRow, text, ATTR_NORMAL, n - 1);
      console.set_after_key_hook([&runtime] { show_directory_help(runtime); });
      continue;
    }
    std::string directory = field;
    // A two-byte character whose trail byte is 0x5C does not end the path with a separator.
    if (!directory.empty() && after_last_separator(directory, true) != directory.size()) directory += '\\';
    const auto list = scan_scripts(runtime, categories, directory);
    if (list.empty()) continue;
    console.cursor_hide();
    const int chosen = select_script(runtime, list);
    if (chosen < 0) {
      show_directory_help(runtime);
      continue;
    }
    std::string name = list[static_cast<std::size_t>(chosen)].name;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    result = directory + name + ".SUP";
    break;
  }
  console.screen_clear();
  console.cursor_show();
  return result;
}

}  // namespace frame
