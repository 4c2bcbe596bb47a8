// The built-in prologue and epilogue texts, pinned byte for byte at the lines that are easiest
// to get wrong: the hidden-name byte, the escaped quotes and the doubled backslashes.
#include "script/source_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace script {
namespace {

TEST(SourceTexts, PrologueLines) {
  ASSERT_EQ(kPrologueLines.size(), 25u);
  EXPECT_EQ(kPrologueLines[0], ".error=0");  // the only line without a ";"
  EXPECT_EQ(kPrologueLines[1], ".title=\"Untitled\";");
  EXPECT_EQ(kPrologueLines[15], std::string_view(".\x7f"
                                                 "target=\"\";"));
  EXPECT_EQ(kPrologueLines[17], std::string_view(".\x7f"
                                                 "curlin=0;"));
  EXPECT_EQ(kPrologueLines[18], std::string_view(".\x7f"
                                                 "revision=\"$Revision:   2.12  $\";"));
  EXPECT_EQ(kPrologueLines[19], std::string_view(".\x7f"
                                                 "date=\"$Date:   08 Oct 1991 14:42:58  $\";"));
  EXPECT_EQ(kPrologueLines[20], std::string_view("goto \x7f__;"));
  EXPECT_EQ(kPrologueLines[23], std::string_view("\x7f_:"));
  EXPECT_EQ(kPrologueLines[24], std::string_view("\x7fwritecheck(1);"));
}

TEST(SourceTexts, EpilogueLines) {
  ASSERT_EQ(kEpilogueLines.size(), 87u);
  EXPECT_EQ(kEpilogueLines[0], std::string_view("\x7f_aft_ps:"));
  EXPECT_EQ(kEpilogueLines[2], std::string_view(".\x7ftarget=\":\\\\TORVA\";"));
  EXPECT_EQ(kEpilogueLines[4], "if(.mount!=\"NULL\"&&.mount!=\"\"){");
  EXPECT_EQ(kEpilogueLines[21], std::string_view(".\x7f"
                                                 "curlin=forward(\".sname = \\\"\"~.sname~\"\\\";\");"));
  EXPECT_EQ(kEpilogueLines[54], "addline(\".files = \"~.files~\";\");");
  EXPECT_EQ(kEpilogueLines[70], std::string_view(".\x7ftarget=drvname(.torva)~\":\\\\TORVA\\\\TORVA.EX\";"));
  EXPECT_EQ(kEpilogueLines[83], "delete(drvname(.torva)~\":\\\\TORVA\\\\TORVA.IV$\");");
  EXPECT_EQ(kEpilogueLines[85], std::string_view("\x7f___:"));
  EXPECT_EQ(kEpilogueLines[86], "print(\"\\n\");");
}

TEST(SourceTexts, NoLineCarriesALineEndOrAZeroByte) {
  const auto clean = [](std::string_view line) {
    return !line.empty() && line.find('\n') == std::string_view::npos &&
           line.find('\0') == std::string_view::npos;
  };
  EXPECT_TRUE(std::all_of(kPrologueLines.begin(), kPrologueLines.end(), clean));
  EXPECT_TRUE(std::all_of(kEpilogueLines.begin(), kEpilogueLines.end(), clean));
}

}  // namespace
}  // namespace script
