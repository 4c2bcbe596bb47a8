// The message table that frame, diskdup and the SETUP.INI mode keep their texts in: the rows'
// order is checked when the table is built, each text reaches the console as its Shift-JIS
// bytes, and a text without a Shift-JIS form is a fault of the table, not an empty message.
#include "platform/message_table.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace platform {
namespace {

enum class Word { memory, katakana, escape, count_ };

constexpr MessageRow<Word> kWords[] = {
    {Word::memory, "メモリ"},
    {Word::katakana, "ｽｸﾘﾌﾟﾄ"},
    {Word::escape, "\x1b[>5l\n"},
};
using Words = MessageTable<kWords>;

TEST(MessageTable, EachTextBecomesItsShiftJisBytes) {
  EXPECT_EQ(Words::sjis(Word::memory), "\x83\x81\x83\x82\x83\x8a");
  EXPECT_EQ(Words::sjis(Word::katakana), "\xbd\xb8\xd8\xcc\xdf\xc4");
  EXPECT_EQ(Words::sjis(Word::escape), "\x1b[>5l\n");
  EXPECT_EQ(Words::utf8(Word::memory), "メモリ");
}

TEST(MessageTable, IsConvertedOnceAndKeepsItsBytes) {
  const std::string& first = Words::sjis(Word::memory);
  EXPECT_EQ(&Words::sjis(Word::memory), &first);
}

TEST(MessageTable, AnIdOutsideTheTableIsRefused) {
  EXPECT_FALSE(Words::contains(Word::count_));
  EXPECT_THROW(Words::sjis(Word::count_), std::out_of_range);
  EXPECT_THROW(Words::utf8(Word::count_), std::out_of_range);
}

// Numbered texts (error codes from 1) keep their numbers as ids.
constexpr MessageRow<int> kCodes[] = {
    {1, "メモリが足りません。"}, {2, "Script too big"}, {3, "Can't allocate memory"}};
using Codes = MessageTable<kCodes>;

TEST(MessageTable, IdsCountFromTheFirstRow) {
  EXPECT_EQ(Codes::sjis(2), "Script too big");
  EXPECT_EQ(Codes::sjis(1),
            "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42");
  EXPECT_TRUE(Codes::contains(3));
  EXPECT_FALSE(Codes::contains(0));
  EXPECT_FALSE(Codes::contains(4));
  EXPECT_THROW(Codes::sjis(0), std::out_of_range);
  EXPECT_THROW(Codes::sjis(4), std::out_of_range);
}

enum class Bad { fine, emoji, count_ };
constexpr MessageRow<Bad> kBad[] = {{Bad::fine, "ok"}, {Bad::emoji, "smile \U0001F600"}};
using BadTexts = MessageTable<kBad>;

TEST(MessageTable, ATextWithoutAShiftJisFormIsAFaultOfTheTable) {
  try {
    BadTexts::sjis(Bad::fine);
    FAIL() << "the table converted a text that has no Shift-JIS form";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("smile"), std::string::npos) << e.what();
  }
}

// The order check that makes a misordered table fail to compile.
constexpr MessageRow<Word> kSwapped[] = {{Word::katakana, "a"}, {Word::memory, "b"}, {Word::escape, "c"}};
constexpr MessageRow<Word> kTwice[] = {{Word::memory, "a"}, {Word::memory, "b"}, {Word::escape, "c"}};
constexpr MessageRow<Word> kShort[] = {{Word::memory, "a"}, {Word::katakana, "b"}};
constexpr MessageRow<int> kGap[] = {{1, "a"}, {3, "b"}};
static_assert(rows_in_order(kWords));
static_assert(rows_in_order(kCodes));
static_assert(!rows_in_order(kSwapped));
static_assert(!rows_in_order(kTwice));
static_assert(!rows_in_order(kShort), "an enum with count_ must be listed to its last value");
static_assert(!rows_in_order(kGap));

}  // namespace
}  // namespace platform
