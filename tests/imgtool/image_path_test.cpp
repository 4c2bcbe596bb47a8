// How torva-img's file commands read their operands: which ones name a place inside an image,
// the partition and the DOS path they name, the usage errors and name refusals, and the DOS
// names that host files take (or why they cannot).
#include "imgtool/image_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace imgtool {
namespace {

struct OperandRow {
  const char* name;
  const char* text;
  Operand expected;  // when error is empty
  OperandError error;
};
void PrintTo(const OperandRow& row, std::ostream* out) { *out << row.name; }

ImagePath place(const char* image, std::uint32_t partition, platform::DosPath path,
                bool as_directory = false) {
  return {image, partition, std::move(path), as_directory};
}

class OperandSyntax : public testing::TestWithParam<OperandRow> {};

TEST_P(OperandSyntax, ReadsTheOperand) {
  const OperandRow& row = GetParam();
  const ParsedOperand parsed = parse_operand(row.text);
  if (!row.error.message.empty()) {
    ASSERT_FALSE(parsed.operand.has_value());
    EXPECT_EQ(parsed.error, row.error);
    return;
  }
  ASSERT_TRUE(parsed.operand.has_value()) << parsed.error.message;
  EXPECT_EQ(*parsed.operand, row.expected);
}

using Kind = OperandError::Kind;
const OperandRow kOperandRows[] = {
    {"host_file", "notes.txt", HostPath{"notes.txt"}, {}},
    {"image_without_colon_is_host", "dir/disk.hdm", HostPath{"dir/disk.hdm"}, {}},
    {"other_extension_is_host", "back.up:\\X", HostPath{"back.up:\\X"}, {}},
    {"extension_alone_is_no_name", "dir/.hdm:\\A", HostPath{"dir/.hdm:\\A"}, {}},
    {"root", "disk.hdm:", place("disk.hdm", 1, {}), {}},
    {"root_with_separator", "disk.hdm:\\", place("disk.hdm", 1, {}), {}},
    {"partition_alone", "disk.HDI:2", place("disk.HDI", 2, {}), {}},
    {"partition_and_path", "disk.hdi:2:\\SUB\\file.txt", place("disk.hdi", 2, {"SUB", "FILE.TXT"}), {}},
    {"slashes", "disk.d88:/a/b", place("disk.d88", 1, {"A", "B"}), {}},
    {"no_leading_separator", "disk.img:readme.txt", place("disk.img", 1, {"README.TXT"}), {}},
    {"digits_then_dot_is_a_name", "disk.ima:2.TXT", place("disk.ima", 1, {"2.TXT"}), {}},
    {"dots_as_on_dos", "disk.nhd:\\A\\..\\..\\B\\.", place("disk.nhd", 1, {"B"}), {}},
    {"trailing_separator_names_a_directory",
     "disk.nhd:\\A\\..\\..\\B\\.\\",
     place("disk.nhd", 1, {"B"}, true),
     {}},
    {"first_image_colon_counts",
     "/tmp/x:y/disk.fdi:\\A:B",
     place("/tmp/x:y/disk.fdi", 1, {}),
     {Kind::name, "/tmp/x:y/disk.fdi:\\A:B: not a DOS name (holds a character DOS forbids)"}},
    {"colon_in_host_directory", "/tmp/x:y/disk.98d:\\A", HostPath{"/tmp/x:y/disk.98d:\\A"}, {}},
    {"host_directory_with_colon", "/tmp/x:y/disk.88d:\\A", place("/tmp/x:y/disk.88d", 1, {"A"}), {}},
    {"two_byte_name", "disk.hdm:\\日本語.TXT", place("disk.hdm", 1, {"\x93\xFA\x96\x7B\x8C\xEA.TXT"}), {}},
    {"escaped_character", "disk.hdm:\\[ED4C].txt", place("disk.hdm", 1, {"\xED\x4C.TXT"}), {}},
    {"trail_byte_not_folded", "disk.hdm:\\ヂ", place("disk.hdm", 1, {"\x83\x61"}), {}},
    {"partition_past_16", "disk.nhd:17:\\", {}, {Kind::usage, "disk.nhd:17:\\: a partition is 1 to 16"}},
    {"partition_0", "disk.nhd:0", {}, {Kind::usage, "disk.nhd:0: a partition is 1 to 16"}},
    {"too_long",
     "disk.hdm:\\LONGNAME.TEXT",
     {},
     {Kind::name, "disk.hdm:\\LONGNAME.TEXT: not a DOS name (longer than 8.3)"}},
    {"forbidden",
     "disk.hdm:\\A+B",
     {},
     {Kind::name, "disk.hdm:\\A+B: not a DOS name (holds a character DOS forbids)"}},
    {"wildcard",
     "disk.hdm:\\*.TXT",
     {},
     {Kind::name, "disk.hdm:\\*.TXT: not a DOS name (holds a character DOS forbids)"}},
    {"device", "disk.hdm:\\SUB\\nul.txt", {}, {Kind::name, "disk.hdm:\\SUB\\nul.txt: a device name"}},
    {"two_dots",
     "disk.hdm:\\A.B.C",
     {},
     {Kind::name, "disk.hdm:\\A.B.C: not a DOS name (more than one dot)"}},
    {"no_shift_jis",
     "disk.hdm:\\☃.TXT",
     {},
     {Kind::name, "disk.hdm:\\☃.TXT: not a DOS name (no Shift-JIS form)"}},
    {"lower_case_escape",
     "disk.hdm:\\[ed4c].TXT",
     {},
     {Kind::name, "disk.hdm:\\[ed4c].TXT: not a DOS name (no Shift-JIS form)"}},
};
INSTANTIATE_TEST_SUITE_P(Rows, OperandSyntax, testing::ValuesIn(kOperandRows),
                         [](const auto& row) { return std::string(row.param.name); });

struct HostNameRow {
  const char* name;
  const char* host_name;
  const char* dos_name;  // "" when refused
  const char* refusal;
};
void PrintTo(const HostNameRow& row, std::ostream* out) { *out << row.name; }

class HostNames : public testing::TestWithParam<HostNameRow> {};

TEST_P(HostNames, TakeTheirDosNameOrAreRefused) {
  const HostNameRow& row = GetParam();
  const DosNameOfHost dos = dos_name_of_host(row.host_name);
  EXPECT_EQ(dos.name, row.dos_name);
  EXPECT_EQ(dos.refusal, row.refusal);
}

const HostNameRow kHostNameRows[] = {
    {"lower_case", "readme.txt", "README.TXT", ""},
    {"eight_three", "ABCDEFGH.IJK", "ABCDEFGH.IJK", ""},
    {"no_extension", "makefile", "MAKEFILE", ""},
    {"kanji", "日本語.txt", "\x93\xFA\x96\x7B\x8C\xEA.TXT", ""},
    {"half_width_katakana", "ｱｲｳ", "\xB1\xB2\xB3", ""},
    {"escaped_box_character", "[86A2].TXT", "\x86\xA2.TXT", ""},
    {"base_of_nine", "ABCDEFGHI.TXT", "", "not a DOS name (longer than 8.3)"},
    {"extension_of_four", "A.HTML", "", "not a DOS name (longer than 8.3)"},
    {"kanji_crossing_the_base", "日本語です.TXT", "", "not a DOS name (longer than 8.3)"},
    {"blank_inside", "my file.txt", "", "not a DOS name (holds a character DOS forbids)"},
    {"forbidden", "a;b", "", "not a DOS name (holds a character DOS forbids)"},
    {"bracket", "[x].txt", "", "not a DOS name (no Shift-JIS form)"},
    {"dot_file", ".profile", "", "not a DOS name (no name before or after the dot)"},
    {"trailing_dot", "NAME.", "", "not a DOS name (no name before or after the dot)"},
    {"two_dots", "archive.tar.gz", "", "not a DOS name (more than one dot)"},
    {"device", "con", "", "a device name"},
    {"device_with_extension", "LPT1.TXT", "", "a device name"},
    {"no_cp932_form", "snow☃", "", "not a DOS name (no Shift-JIS form)"},
};
INSTANTIATE_TEST_SUITE_P(Rows, HostNames, testing::ValuesIn(kHostNameRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ImagePlaces, ShowInTheSpellingTheyAreReadIn) {
  for (const char* text : {"disk.hdm:\\", "disk.hdi:2:\\SUB\\日本語.TXT", "a.d88:\\[ED4C].TXT\\[86A2]"}) {
    SCOPED_TRACE(text);
    const ParsedOperand parsed = parse_operand(text);
    ASSERT_TRUE(parsed.operand.has_value());
    EXPECT_EQ(display(std::get<ImagePath>(*parsed.operand)), text);
  }
  EXPECT_EQ(display(place("disk.hdm", 1, {"\x80X", "A\x81"})), "disk.hdm:\\[80]X\\A[81]")
      << "bytes that are no character of a name, from a damaged entry";
}

}  // namespace
}  // namespace imgtool
