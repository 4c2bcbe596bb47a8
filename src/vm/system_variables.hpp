// The system variables: integer or string variables whose names begin with a dot, fixed by
// this table and searched in its order. A row's position is also its bit in the declaration
// mask. Names beginning with the byte 0x7F are hidden: no script can spell them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vm {

enum class SystemVariableKind { string, integer };

struct SystemVariable {
  std::string_view name;  // without the leading dot
  SystemVariableKind kind;
};

inline constexpr std::array<SystemVariable, 20> kSystemVariables = {{
    {"title", SystemVariableKind::string},
    {"sname", SystemVariableKind::string},
    {"maker", SystemVariableKind::string},
    {"usedir", SystemVariableKind::string},
    {"mount", SystemVariableKind::string},
    {"mmspace", SystemVariableKind::integer},
    {"mpspace", SystemVariableKind::integer},
    {"mespace", SystemVariableKind::integer},
    {"mbspace", SystemVariableKind::integer},
    {"files", SystemVariableKind::integer},
    {"buffers", SystemVariableKind::integer},
    {"jfepinc", SystemVariableKind::string},
    {"jfep", SystemVariableKind::string},
    {"torva", SystemVariableKind::integer},
    {"error", SystemVariableKind::integer},
    {"\x7f"
     "curlin",
     SystemVariableKind::integer},
    {"\x7f"
     "target",
     SystemVariableKind::string},
    {"\x7f"
     "newver",
     SystemVariableKind::string},
    {"\x7f"
     "revision",
     SystemVariableKind::string},
    {"\x7f"
     "date",
     SystemVariableKind::string},
}};

// The row that a system variable name (without its dot) names. A row matches when the name
// begins with the row's name and the byte after it cannot continue a name (a letter, a digit,
// "_" or "."), so "jfepinc" is tried before "jfep" and "title2" matches no row.
constexpr std::optional<std::size_t> find_system_variable(std::string_view name) {
  auto continues_name = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  };
  for (std::size_t row = 0; row < kSystemVariables.size(); ++row) {
    const std::string_view row_name = kSystemVariables[row].name;
    if (name.substr(0, row_name.size()) != row_name) continue;
    if (name.size() > row_name.size() && continues_name(name[row_name.size()])) continue;
    return row;
  }
  return std::nullopt;
}

static_assert(find_system_variable("jfep") == 12 && find_system_variable("jfepinc") == 11);
static_assert(!find_system_variable("title2") && !find_system_variable("Title"));

// The rows that every main script must set: maker, usedir and mount.
inline constexpr std::uint32_t kMandatoryDeclarations = 0x1C;

}  // namespace vm
