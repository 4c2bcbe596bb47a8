// The Shift-JIS bytes of every message, against bytes computed apart from the program (the
// CP932 codec of another implementation, from the texts the messages must show), and the
// formatted printing the messages go through.
#include "diskdup/messages.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace diskdup {
namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

struct Expected {
  Msg id;
  const char* hex;
};

// Every message once.
const Expected kExpected[] = {
    {Msg::banner_title,
     "6469736b6475702056657273696f6e20312e30302020836683428358834e95a18eca81458fc68d878376838d834f838983800"
     "a"},
    {Msg::banner_notice,
     "93af82b68c608eae82c583748348815b837d8362836782b582bd836683428358834e82d681419153835a834e835e82f095a18ec"
     "a82b582c48fc68d8782b582dc82b70a0a"},
    {Msg::usage_1,
     "8e6782a295fb20413e257320919782e891a4836883898343837581408ef382af91a4836883898343837581405b8349837683568"
     "38783935d0a"},
    {Msg::usage_2, "0a"},
    {Msg::usage_3, "5b834983768356838783935d0a"},
    {Msg::usage_4, "20202f4320969482cd202f562020836683428358834e82cc8fc68d8782cc82dd8d7382a40a"},
    {Msg::usage_5, "20202f4e202020202020202020208fc68d8782b582c882a282c583528373815b82b782e90a"},
    {Msg::usage_6, "20202f5020202020202020202020834c815b93fc97cd82b582c882a282c58ec08d730a"},
    {Msg::usage_7, "0a"},
    {Msg::usage_8, "5b97e15d0a"},
    {Msg::usage_9,
     "2020413e257320413a20423a202020202081698260836883898343837582a982e78261836883898343837582c983528373815b8"
     "2b582c48fc68d8782b782e9816a0a"},
    {Msg::usage_10,
     "2020413e257320413a20423a202f56202081698260836883898343837582c68261836883898343837582f08fc68d8782b782e98"
     "16a0a"},
    {Msg::usage_11,
     "2020413e257320413a20423a202f4e202081698260836883898343837582a982e78261836883898343837582c983528373815b8"
     "2b782e9816a0a"},
    {Msg::usage_12, "0a"},
    {Msg::bad_drive_argument, "836883898343837582cc8e7792e882aa957390b382c582b70a"},
    {Msg::bad_parameter, "837083898381815b835e82cc8e7792e882aa957390b382c582b70a"},
    {Msg::bad_option, "8349837683568387839382cc8e7792e882aa957390b382c582b70a"},
    {Msg::no_such_drive, "83688389834383752025633a2082cd82a082e882dc82b982f10a"},
    {Msg::memory_allocation_broken, "83818382838a8341838d8350815b83568387839382aa957390b382c582b70a"},
    {Msg::memory_short, "83818382838a82aa91ab82e882dc82b982f10a"},
    {Msg::again_copy, "0a95ca82cc836683428358834e82f083528373815b82b582dc82b782a9203c592f4e3e203f"},
    {Msg::again_verify, "0a95ca82cc836683428358834e82f08fc68d8782b582dc82b782a9203c592f4e3e203f"},
    {Msg::title_copy, "836683428358834e82cc83528373815b82f08d7382a282dc82b7"},
    {Msg::title_verify, "836683428358834e82cc8fc68d8782f08d7382a282dc82b7"},
    {Msg::title_single_drive, "282083688389834383752025633a2082cc82dd8e67977020290a0a"},
    {Msg::title_copy_two_drives, "282083688389834383752025633a2081a82083688389834383752025633a20290a0a"},
    {Msg::title_verify_two_drives, "282083688389834383752025633a2082c62083688389834383752025633a20290a0a"},
    {Msg::insert_source,
     "919782e891a4836683428358834e82f083688389834383752025633a2082c9917d93fc82b582c482ad82be82b382a20a"},
    {Msg::insert_destination_then_blank,
     "8ef382af91a4836683428358834e82f083688389834383752025633a2082c9917d93fc82b582c482ad82be82b382a20a0a"},
    {Msg::insert_destination,
     "8ef382af91a4836683428358834e82f083688389834383752025633a2082c9917d93fc82b582c482ad82be82b382a20a"},
    {Msg::insert_source_protected,
     "919782e891a4836683428358834e82f08f918d9e82dd8bd68e7e82c982b582c483688389834383752025633a2082c9917d93fc8"
     "2b582c482ad82be82b382a20a"},
    {Msg::press_any_key,
     "8f8094f582aa82c582ab82bd82e782c782ea82a982cc834c815b82f0899f82b582c482ad82be82b382a2"},
    {Msg::formats_differ, "83668342835883508362836782cc8eed97de82aa88e182a282dc82b70a"},
    {Msg::pass_insert_source,
     "0a1b5b6d919782e891a4836683428358834e82f083688389834383752025633a2082c9917d93fc82b582c482ad82be82b382a20"
     "a"},
    {Msg::pass_source_differs, "0a1b5b6d919782e891a4836683428358834e82cc8eed97de82aa88e182a282dc82b70a"},
    {Msg::pass_insert_destination,
     "0a1b5b6d8ef382af91a4836683428358834e82f083688389834383752025633a2082c9917d93fc82b582c482ad82be82b382a20"
     "a"},
    {Msg::pass_destination_differs, "0a1b5b6d8ef382af91a4836683428358834e82cc8eed97de82aa88e182a282dc82b70a"},
    {Msg::bytes_done, "1b5b6d0d1b5b36354325376c64"},
    {Msg::copy_finished, "1b5b6d0a0a83528373815b82f08f4997b982b582dc82b582bd0a"},
    {Msg::verify_finished, "1b5b6d0a0a8fc68d8782f08f4997b982b582dc82b582bd0a"},
    {Msg::difference_line, "253034583a25303258202d20253032580a"},
    {Msg::legend_source_read, "1b5b373b33326d201b5b6d3a919782e891a493c78d9e82dd20"},
    {Msg::legend_destination_write, "1b5b373b33336d201b5b6d3a8ef382af91a48f918d9e82dd20"},
    {Msg::legend_verify,
     "1b5b373b33346d201b5b6d3a8ef382af91a493c78d9e82dd201b5b373b33366d201b5b6d3a8fc68d87"},
    {Msg::legend_end, "0a0a1b5b6d"},
    {Msg::scale,
     "3020252520202020202020202020202020202020202020202035302025252020202020202020202020202020202020202031303"
     "02025252020202020918d976597ca2020208f88979d8dcf0a"},
    {Msg::empty_bar,
     "1b5b373b33376d20202020202020202020202020202020202020202020202020202020202020202020202020202020202020202"
     "02020202020"},
    {Msg::total_size, "1b5b6d0d1b5b35364325376c64"},
    {Msg::bar_colour, "0d2573"},
    {Msg::bar_skip, "1b5b256443"},
    {Msg::colour_source_read, "1b5b373b33326d"},
    {Msg::colour_destination_write, "1b5b373b33336d"},
    {Msg::colour_read_back, "1b5b373b33346d"},
    {Msg::colour_compare, "1b5b373b33366d"},
    {Msg::open_prompt_lines, "1b5b6d0a0a1b5b33411b5b324c"},
    {Msg::io_error_line, "5b83688389834383752025633a20835a834e835e20256420257392865d2025730a"},
    {Msg::reading, "93c78d9e82dd"},
    {Msg::writing, "8f918d9e82dd"},
    {Msg::stopping, "92868e7e82b582dc82b71b5b4a0a"},
    {Msg::io_error_question, "0d92868e7e3c413e2c2082e082a488ea93783c523e2c2096b38e8b3c493e3f201b5b4b"},
    {Msg::answer_ignore, "2563202e2e2e208bad8d7382b582dc82b70a0a"},
    {Msg::answer_retry, "2563202e2e2e208dc48e8e8d7382b582dc82b70a0a"},
    {Msg::answer_abort, "2563202e2e2e2092868e7e82b582dc82b71b5b4a0a"},
    {Msg::mismatch_line, "835a834e835e2025642082cc93e0976582aa88e182a282dc82b70a"},
    {Msg::mismatch_question,
     "0d92868e7e3c413e2c208e9f82c9906982de3c4e3e2c2093e09765955c8ea63c443e3f201b5b4b"},
    {Msg::answer_next, "2563202e2e2e208e9f82c9906982dd82dc82b70a0a"},
    {Msg::answer_dump, "2563202e2e2e2093e0976582f0955c8ea682b582dc82b71b5b4a0a"},
    {Msg::error_write_protect, "8f918d9e82dd8bd68e7e82c582b72e"},
    {Msg::error_unknown_unit, "836883898343837582cc8e7792e882aa88e182a282dc82b72e"},
    {Msg::error_not_ready, "836883898343837582cc8f8094f582aa82c582ab82c482a282dc82b982f12e"},
    {Msg::error_unknown_command, "96b38cf882c88352837d8393836882c582b72e"},
    {Msg::error_data, "8366815b835e83478389815b82c582b72e"},
    {Msg::error_bad_request_length, "97768b818c608eae82aa88e182a282dc82b72e"},
    {Msg::error_seek, "8356815b834e83478389815b82c582b72e"},
    {Msg::error_unknown_media, "82b182cc836683428358834e82cd8e6782a682dc82b982f12e"},
    {Msg::error_sector_not_found, "835a834e835e82aa8ca982c282a982e882dc82b982f12e"},
    {Msg::error_out_of_paper, "97708e8682aa82a082e882dc82b982f12e"},
    {Msg::error_write_fault, "8f918d9e82dd82aa82c582ab82dc82b982f12e"},
    {Msg::error_read_fault, "93c78ee682e882aa82c582ab82dc82b982f12e"},
    {Msg::error_general_failure, "83478389815b82c582b72e"},
    {Msg::cursor_hidden, "1b5b3e3568"},
    {Msg::cursor_shown, "1b5b3e356c"},
    {Msg::erase_line, "0d1b5b4b"},
    {Msg::erase_two_lines, "0d1b5b4b1b5b411b5b4b0d"},
    {Msg::erase_two_lines_up, "0d1b5b4b1b5b411b5b4b1b5b41"},
    {Msg::new_line, "0a"},
    {Msg::two_new_lines, "0a0a"},
    {Msg::attributes_reset, "1b5b6d"},
    {Msg::break_reset, "1b5b6d1b5b3e356c0a"},
};

TEST(Messages, EveryMessageHasItsShiftJisBytes) {
  std::set<Msg> seen;
  for (const auto& row : kExpected) {
    seen.insert(row.id);
    EXPECT_EQ(message(row.id), from_hex(row.hex)) << "message " << static_cast<int>(row.id);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(Msg::count_));
}

TEST(Messages, BarIsFiftyReversedWhiteCells) {
  EXPECT_EQ(message(Msg::empty_bar), "\x1b[7;37m" + std::string(50, ' '));
}

TEST(Format, ConversionsOfThePrograms) {
  struct Row {
    const char* format;
    std::initializer_list<FormatArg> args;
    const char* expected;
  };
  const Row rows[] = {
      {"%c: ok", {'B'}, "B: ok"},
      {"sector %d", {-15L}, "sector -15"},
      {"[%7ld]", {1261568L}, "[1261568]"},
      {"[%7ld]", {0L}, "[      0]"},
      {"[%7ld]", {12345678L}, "[12345678]"},  // wider than its width: never cut
      {"%04X:%02X - %02X", {0x3FFL, 0xE5L, 0x0L}, "03FF:E5 - 00"},
      {"\x1b[%dC", {7}, "\x1b[7C"},
      {"\r%s.", {std::string_view("\x82\xa0")}, "\r\x82\xa0."},
      {"100 %%", {}, "100 %"},
  };
  for (const auto& row : rows) EXPECT_EQ(format(row.format, row.args), row.expected) << row.format;
}

TEST(Format, ArgumentsThatDoNotFitAreAFaultOfTheTable) {
  EXPECT_THROW(format("%d", {}), std::invalid_argument);
  EXPECT_THROW(format("%s", {5}), std::invalid_argument);
  EXPECT_THROW(format("%d", {1, 2}), std::invalid_argument);
  EXPECT_THROW(format("%q", {1}), std::invalid_argument);
}

}  // namespace
}  // namespace diskdup
