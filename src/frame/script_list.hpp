// The script list: the user types a directory, the program lists the i-scripts found there
// (those whose .mount the command line admits) with their titles, and the user picks one.
// From the directory prompt the user can switch to the SETUP.INI installer instead.
//
// Screen rows: the banner on row 1, the list heading on row 3, the SETUP.INI item on row 5,
// sixteen list rows from cell row 4, help rows on cell rows 21 and 22.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace frame {

class Runtime;
class CategoryTable;

constexpr std::size_t kMaxListEntries = 4000;
constexpr int kTitleWidth = 60;
constexpr int kMountWidth = 4;
constexpr int kMakerWidth = 60;
constexpr int kDirectoryFieldBytes = 64;
constexpr int kListRows = 16;
constexpr std::size_t kHeadLineBytes = 254;  // a longer line is read in pieces

struct ListEntry {
  std::string name;  // the script's base name (its file name up to the first dot)
  std::string title;
};

// The values that lines of the file assign to .title and .mount, read in one pass: every
// assigning line overwrites its value, and reading stops once both are non-empty.
struct ScriptHead {
  std::string title;
  std::string mount;
};
ScriptHead read_title_and_mount(Runtime& runtime, std::string_view path);
// The value of the first line that assigns key (".maker"), cut to width bytes and finished.
std::string read_head_value(Runtime& runtime, std::string_view path, std::string_view key, int width);
// Cuts a raw value at its first unescaped double quote, trims a lone lead byte, unescapes.
std::string finish_value(std::string_view raw);

// The .SUP files of dir (which ends with "\\" or ":") whose category is admitted, sorted by
// base name; at most kMaxListEntries.
std::vector<ListEntry> scan_scripts(Runtime& runtime, const CategoryTable& categories, std::string_view dir);

// Runs the list on dir and returns the chosen script's path; does not return when the user
// switches to the SETUP.INI mode.
std::string run_script_list(Runtime& runtime, const CategoryTable& categories, std::string_view dir);

void show_banner(Runtime& runtime, bool list_active);
// Called by the list's input field with every control key it does not use.
void setup_choice(Runtime& runtime, int key);
// The index chosen, or -1 for Escape.
int select_script(Runtime& runtime, const std::vector<ListEntry>& list);
void draw_list(Runtime& runtime, const std::vector<ListEntry>& list, int cur, int top);

}  // namespace frame
