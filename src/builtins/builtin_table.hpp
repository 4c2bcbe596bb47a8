// The built-in table: the sixty built-in functions of the i-script language by number. A
// row's position is the number the parser stores in a call node and OP_CALL carries; the
// argument count is how many values a call takes from the stack. Seven names begin with the
// byte 0x7F: only the built-in prologue and epilogue can spell them.
//
// The handlers that implement the rows are kept in a table of the same order (handlers.hpp).
#pragma once

#include <array>
#include <string_view>

namespace builtins {

constexpr int kBuiltinCount = 60;

struct BuiltinName {
  std::string_view name;
  int argument_count;  // 0, 1 or 2
};

inline constexpr std::array<BuiltinName, kBuiltinCount> kBuiltinNames = {{
    {"version", 1},   // 0: N drive
    {"osver", 0},     // 1: —
    {"volumeid", 1},  // 2: N drive
    {"chkdate", 2},   // 3: S path, S date
    {"filedate", 1},  // 4: S path
    {"filetime", 1},  // 5: S path
    {"filesize", 1},  // 6: S path
    {"maxdrive", 0},  // 7: —
    {"disksize", 1},  // 8: N drive
    {"diskfree", 1},  // 9: N drive
    {"clstsize", 1},  // 10: N drive
    {"exist", 1},     // 11: S path
    {"isfile", 1},    // 12: S path
    {"isdir", 1},     // 13: S path
    {"qesyorn", 1},   // 14: N default
    {"qesari", 1},    // 15: N default
    {"qesdrive", 2},  // 16: N highest drive, N default
    {"qespath", 2},   // 17: S initial text, N width
    {"qessel", 2},    // 18: N highest choice, N default
    {"sensekey", 0},  // 19: —
    {"getkey", 0},    // 20: —
    {"clrkey", 0},    // 21: —
    {"wait", 1},      // 22: N seconds
    {"cls", 0},       // 23: —
    {"locate", 2},    // 24: N column, N row
    {"print", 1},     // 25: any value
    {"clrline", 1},   // 26: N row
    {"decstr", 1},    // 27: N value (32-bit)
    {"hexstr", 1},    // 28: N value (32-bit)
    {"drvname", 1},   // 29: N drive
    {"copy", 2},      // 30: S source, S destination
    {"append", 2},    // 31: S source, S destination
    {"mkdir", 1},     // 32: S path
    {"rmdir", 1},     // 33: S path
    {"chdir", 1},     // 34: S path
    {"chdrive", 1},   // 35: N drive
    {"delete", 1},    // 36: S path
    {"create", 1},    // 37: S path
    {"open", 1},      // 38: S path
    {"close", 0},     // 39: —
    {"chgatr", 2},    // 40: S path, S attribute changes
    {"rename", 2},    // 41: S old path, S new path
    {"seek", 1},      // 42: N line number
    {"forward", 1},   // 43: S text
    {"backward", 1},  // 44: S text
    {"insline", 1},   // 45: S line
    {"addline", 1},   // 46: S line
    {"delline", 0},   // 47: —
    {"getline", 0},   // 48: —
    {"call", 1},      // 49: S command line
    {"exit", 1},      // 50: N exit code
    {"cpuname", 0},   // 51: —
    {"isdrive", 1},   // 52: N drive
    {"\x7f"
     "tardrv",
     0},  // 53: —
    {"\x7f"
     "strcut",
     2},  // 54: S string (normally a variable), N length
    {"\x7f"
     "start",
     0},  // 55: —
    {"\x7f"
     "writecheck",
     1},  // 56: N on/off
    {"\x7f"
     "maxmem",
     0},  // 57: —
    {"\x7f"
     "heapmin",
     0},  // 58: —
    {"\x7f"
     "heapchk",
     0},  // 59: —
}};

// The number of the first row whose name equals name byte for byte, or -1.
constexpr int find_builtin(std::string_view name) {
  for (int i = 0; i < kBuiltinCount; ++i)
    if (kBuiltinNames[i].name == name) return i;
  return -1;
}

static_assert(find_builtin("version") == 0 && find_builtin("\x7f"
                                                           "heapchk") == 59);
static_assert(find_builtin("strcut") == -1 && find_builtin("Print") == -1);

}  // namespace builtins
