// The installer's command line: the options that select which kinds of script are offered
// (/A /J /M /D /N), the option that starts the SETUP.INI mode (/S), and one path.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace frame {

class Runtime;

constexpr std::size_t kCategoryCount = 5;
constexpr int kSetupModeMinimumDos = 330;  // major * 100 + minor
constexpr std::size_t kCategoryMax = 4;    // bytes of a category value (.mount)

// The category table: "APL", "JFEP", "MDEV", "DDEV", "NULL", each selected by its first
// letter. A disabled category has 0xFF as its first byte, so that it matches nothing.
class CategoryTable {
 public:
  CategoryTable();
  // The category whose first letter is option (exact, upper case), or -1.
  int find_option(char option) const;
  void disable(int index) { entries_[index][0] = '\xFF'; }
  // True when mount equals an enabled category, byte for byte.
  bool admits(std::string_view mount) const;
  std::string_view entry(int index) const { return entries_[index]; }

 private:
  std::array<std::string, kCategoryCount> entries_;
};

// Reads arguments 1 .. argc - 1. Returns true when the SETUP.INI mode is asked for; a refused
// option or a second path ends the program through exit_program.
bool parse_command_line(Runtime& runtime, CategoryTable& categories, int argc, char** argv);

// Gives the console back and hands over to the SETUP.INI mode, after checking that DOS is
// 3.30 or later. Never returns.
[[noreturn]] void enter_setup_mode(Runtime& runtime);

}  // namespace frame
