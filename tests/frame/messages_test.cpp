// The frame's texts must reach the machine as exactly these Shift-JIS bytes.
#include "frame/messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace frame {
namespace {

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Expected {
  Message id;
  const char* bytes;  // reference bytes from an independent CP932 encoder
};

TEST(Messages, ShiftJisBytesAreExact) {
  const Expected table[] = {
      {Message::not_enough_memory, "83818382838a82aa91ab82e882dc82b982f18142"},
      {Message::drive_missing, "8e7792e882b582bd836883898343837582cd91b68ddd82b582dc82b982f181420a"},
      {Message::extension_wrong, "8a6792a38e7182cc8e7792e882aa8ad488e182c182c482a282dc82b781420a"},
      {Message::script_file_format, "69bdb8d8ccdfc42025732025730a"},
      {Message::script_not_found, "82aa8ca982c282a982e882dc82b982f18142"},
      {Message::script_cannot_open, "82aa8349815b8376839382c582ab82dc82b982f18142"},
      {Message::program_title, "8273826e827182758260"},
      {Message::aborted, "82f092868e7e82b582dc82b582bd81420a1b5b3e356c"},
      {Message::script_prefix, "69bdb8d8ccdfc420"},
      {Message::declarations_missing, "2082c9954b907b90e98cbe20"},
      {Message::declarations_end, "2082aa82a082e882dc82b982f181420a"},
      {Message::reading_notice, "1b5b356d82bd82be8da193c782dd8d9e82dd928682c582b781421b5b6d0a"},
      {Message::option_refused, "b5ccdfbcaedd2025732082cd8e6782a682dc82b982f181420a"},
      {Message::second_path, "8370835896bc82cd95a190948e7792e882c582ab82dc82b982f181420a"},
      {Message::dos_version_wrong, "444f5382cc836f815b83578387839382aa88e182a282dc82b781420a"},
      {Message::critical_drive, "83688389834383752020202082c5"},
      {Message::critical_error,
       "257383478389815b82aa94ad90b682b582dc82b582bd8142202028412992868e7e20285229"
       "82e082a488ea9378203f2020"},
      {Message::list_directory_help,
       "69bdb8d8ccdfc482cc93fc82c182c482a282e983668342838c834e8367838a82f093fc97cd82b582c482ad82be82b382a2814"
       "2"},
      {Message::list_setup_hint, "81ab82c5534554555082e0914991f082c582ab82dc82b78142"},
      {Message::setup_return_help,
       "d8c02dddb72d82f0899f82b782c653455455508376838d834f8389838082c988da8d7382b582dc82b78142"},
      {Message::setup_back_help, "81aa82c569bdb8d8ccdfc482aa914991f082c582ab82dc82b78142"},
      {Message::list_select_help,
       "2081aa2c81ab82c5914982d18141d8c0b0ddb7b082f0899f82b582c482ad82be82b382a28142"},
      {Message::directory_missing,
       "8e7792e882b582bd83668342838c834e8367838a82cd91b68ddd82b582dc82b982f181420a"},
      {Message::list_heading, "69bdb8d8ccdfc488ea9797"},
      {Message::setup_item, "53455455502e494e4982c982e682e9b2ddbdc42dd9"},
  };
  for (const auto& row : table) EXPECT_EQ(hex(message(row.id)), row.bytes) << static_cast<int>(row.id);
}

TEST(Messages, ErrorTable) {
  EXPECT_EQ(hex(error_text(ErrorCode::not_enough_memory)), "83818382838a82aa91ab82e882dc82b982f18142");
  EXPECT_EQ(error_text(ErrorCode::script_too_big), "Script too big");
  EXPECT_EQ(error_text(ErrorCode::undefined_opcode), "Undefined opecode");
  EXPECT_EQ(error_text(ErrorCode::jump_table_full), "Jump table full");
  EXPECT_THROW(error_text(static_cast<ErrorCode>(0)), std::out_of_range);
  EXPECT_THROW(error_text(static_cast<ErrorCode>(29)), std::out_of_range);
}

TEST(Messages, FillTakesArgumentsInOrder) {
  EXPECT_EQ(fill("a %s b %s", {"1", "2"}), "a 1 b 2");
  EXPECT_EQ(fill("%s%%s", {"x"}), "x%%s");
  EXPECT_EQ(fill("no args %s", {}), "no args %s");
}

}  // namespace
}  // namespace frame
