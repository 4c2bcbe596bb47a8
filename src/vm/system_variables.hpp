// The system variables: integer or string variables whose names begin with a dot, fixed by
// this table and searched in its order. A row's position is also its bit in the declaration
// mask. Names beginning with the byte 0x7F are hidden: no script can spell them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vm {

enum class SystemVariableKind { string, integer };

struct SystemVariable {
  std::string_view name;  // without the leading dot
  SystemVariableKind kind;
};

inline constexpr std::array<SystemVariable, 20> kSystemVariables = {{
    {"title", SystemVariableKind::string},         {"sname", SystemVariableKind::string},
    {"maker", SystemVariableKind::string},         {"usedir", SystemVariableKind::string},
    {"mount", SystemVariableKind::string},         {"mmspace", SystemVariableKind::integer},
    {"mpspace", SystemVariableKind::integer},      {"mespace", SystemVariableKind::integer},
    {"mbspace", SystemVariableKind::integer},      {"files", SystemVariableKind::integer},
    {"buffers", SystemVariableKind::integer},      {"jfepinc", SystemVariableKind::string},
    {"jfep", SystemVariableKind::string},          {"torva", SystemVariableKind::integer},
    {"error", SystemVariableKind::integer},        {"\x7f" "curlin", SystemVariableKind::integer},
    {"\x7f" "target", SystemVariableKind::string}, {"\x7f" "newver", SystemVariableKind::string},
    {"\x7f" "revision", SystemVariableKind::string}, {"\x7f" "date", SystemVariableKind::string},
}};

// The rows that every main script must set: maker, usedir and mount.
inline constexpr std::uint32_t kMandatoryDeclarations = 0x1C;

}  // namespace vm
