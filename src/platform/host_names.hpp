// The host spelling of DOS names: how a directory drive names on the host the file a program
// made under a Shift-JIS name, and which DOS name a host entry shows.
//
// The spelling is one-to-one for every valid 8.3 Shift-JIS name, so that a file comes back
// under exactly the bytes it was made with:
// - A character (one byte, or a lead byte with its trail byte) whose UTF-8 form converts back
//   to the same bytes is spelled in UTF-8. ASCII is itself.
// - Every other character is spelled "[XXYY]" (a two-byte character) or "[XX]" (a byte), in
//   upper-case hex: the second code of a character that CP932 holds twice (ED 4C beside FA 68,
//   87 90 beside 81 E0), the machine's own box characters (86 A2..86 BD), and bytes or pairs
//   without a Unicode character (0x80, 0xA0, 0xFD..0xFF). A file made as ED 4C ".TXT" is
//   "[ED4C].TXT" on the host, one made as FA 68 ".TXT" is "丨.TXT" (U+4E28).
// DOS refuses '[' and ']' in names, so no host name that showed a DOS name before holds one:
// the names other programs made keep the meaning they had. Reading a host name, only a
// canonical escape (upper-case hex of a character that is spelled so) stands for its
// character; a host name with any other bracket shows no DOS name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The host name of a Shift-JIS name (the DOS name as given: case is the caller's). nullopt
// when a lead byte has no trail byte after it.
std::optional<std::string> host_spelling(std::string_view dos_name);

// The Shift-JIS bytes a host name stands for, case kept; nullopt when it is not UTF-8 with a
// CP932 form or holds a bracket that is not a canonical escape. Whether those bytes are a
// valid DOS name is the caller's question.
std::optional<std::string> dos_name_from_host(std::string_view host_name);

}  // namespace platform
