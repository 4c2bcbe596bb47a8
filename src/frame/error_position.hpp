// Where an error is: the file table index (file_table.hpp) and the line of what the installer
// is reading, compiling or running. The lexer, the parser, the code generator and the machine
// make it their position before anything that can fail; the error routine names it.
#pragma once

#include <cstdint>

namespace frame {

struct ErrorPosition {
  std::uint16_t file_index = 0;
  std::uint16_t line = 0;
};
constexpr std::uint16_t kShownLineMask = 0x1FFF;  // the bits of the line an error line shows

}  // namespace frame
