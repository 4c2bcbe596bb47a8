#include "platform/screen_output.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/console_driver.hpp"

namespace platform {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ScreenOutputTest, SnapshotGolden) {
  TextScreen screen(false);
  ConsoleDriver driver(screen);
  driver.set_bell([] {});
  driver.write("\x1b[>3hAB  \r\n\x1b[7m\x82\xa0\x1b[0mq\"\\\r\n\x86\xb1 \x1b[3;10H\xb1\x1b[2;4H\x1b[>5h");
  screen.put(0, 3, one_byte_code(0x01), attr::kNormal);
  screen.put(1, 3, one_byte_code(0x00), attr::kNormal);
  screen.put(2, 3, one_byte_code('Z'), 0x41);

  const std::string blank_attr = repeat("E1", 80);
  std::string expected =
      "{\"width\":80,\"height\":20,\"cursor\":{\"x\":3,\"y\":1,\"visible\":false},\"text\":["
      "\"AB\",\"あq\\\"\\\\\",\"┌       ｱ\",\"\\u0001 Z\"";
  expected += repeat(",\"\"", 16);
  expected += "],\"attr\":[\"" + blank_attr + "\",\"E5E5" + repeat("E1", 78) + "\",\"" + blank_attr +
              "\",\"E1E141" + repeat("E1", 77) + "\"";
  expected += repeat(",\"" + blank_attr + "\"", 16);
  expected += "]}";
  EXPECT_EQ(snapshot_json(screen), expected);
}

TEST(ScreenOutputTest, SnapshotHasEveryRowOfTheMode) {
  TextScreen screen;
  const std::string json = snapshot_json(screen);
  EXPECT_EQ(
      json.rfind("{\"width\":80,\"height\":25,\"cursor\":{\"x\":0,\"y\":0,\"visible\":true},\"text\":[", 0),
      0u);
  // 24 empty rows, then the function-key line.
  EXPECT_NE(json.find(repeat("\"\",", 24) + "\"    F1     F2"), std::string::npos);
  EXPECT_NE(json.find("\"E1E1E1E5E5E5E5E5E5E1"), std::string::npos);
  EXPECT_EQ(json.find(' ', json.find("\"attr\"")), std::string::npos);
}

TEST(ScreenOutputTest, SnapshotEscapesEveryControlByte) {
  TextScreen screen(false);
  const std::uint8_t controls[] = {0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1B, 0x1F, 0x7F};
  for (int i = 0; i < 8; ++i) screen.put(i, 0, one_byte_code(controls[i]), attr::kNormal);
  const std::string json = snapshot_json(screen);
  EXPECT_NE(json.find("\"text\":[\"\\b\\t\\n\\f\\r\\u001B\\u001F\\u007F\""), std::string::npos) << json;
}

TEST(ScreenOutputTest, PlainTextTrimsRowsAndDropsTrailingEmptyRows) {
  TextScreen screen;  // the key line is not part of the text
  EXPECT_EQ(plain_text(screen), "");
  ConsoleDriver driver(screen);
  driver.write("first   \r\n\r\n  \x82\xa0 third\x1b[8m secret\x1b[0m\x1b[4;1H   \r\n\r\n");
  screen.put(0, 4, one_byte_code(0x07), attr::kNormal);
  EXPECT_EQ(plain_text(screen), "first\n\n  あ third\n");

  screen.put(5, 10, one_byte_code('x'), attr::kNormal);
  EXPECT_EQ(plain_text(screen), "first\n\n  あ third\n\n\n\n\n\n\n\n     x\n");
}

TEST(ScreenOutputTest, PlainTextOfAFullScreen) {
  TextScreen screen(false);
  ConsoleDriver driver(screen);
  for (int y = 0; y < 25; ++y) driver.write("\x1b[" + std::to_string(y + 1) + ";1H" + repeat("#", 80));
  EXPECT_EQ(plain_text(screen), repeat(repeat("#", 80) + "\n", 25));
}

}  // namespace
}  // namespace platform
