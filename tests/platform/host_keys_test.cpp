#include "platform/host_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

KeyPress chars(std::string_view sjis) { return KeyPress::character(sjis); }
KeyPress edit(EditKey key) { return KeyPress::of(key); }
KeyPress kind(KeyKind k) { return KeyPress::of(k); }

struct DecodeCase {
  const char* name;
  std::string host;
  std::vector<KeyPress> keys;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class HostKeyDecode : public testing::TestWithParam<DecodeCase> {};

// Terminals may hand a sequence over in pieces: every case must decode the same when it
// arrives a byte at a time.
TEST_P(HostKeyDecode, WholeOrByteByByte) {
  HostKeyDecoder whole;
  EXPECT_EQ(whole.feed(GetParam().host), GetParam().keys);

  HostKeyDecoder split;
  std::vector<KeyPress> keys;
  for (char c : GetParam().host) {
    auto more = split.feed(std::string_view(&c, 1));
    keys.insert(keys.end(), more.begin(), more.end());
  }
  EXPECT_EQ(keys, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, HostKeyDecode,
    testing::Values(
        DecodeCase{"Printable", "aZ~ ", {chars("a"), chars("Z"), chars("~"), chars(" ")}},
        DecodeCase{"ArrowsCsi",
                   "\x1b[A\x1b[B\x1b[C\x1b[D",
                   {edit(EditKey::up), edit(EditKey::down), edit(EditKey::right), edit(EditKey::left)}},
        DecodeCase{"ArrowsSs3",
                   "\x1bOA\x1bOB\x1bOC\x1bOD",
                   {edit(EditKey::up), edit(EditKey::down), edit(EditKey::right), edit(EditKey::left)}},
        DecodeCase{"ModifiersDoNotChangeTheKey",
                   "\x1b[1;5A\x1b[3;2~\x1bO5D",
                   {edit(EditKey::up), edit(EditKey::del), edit(EditKey::left)}},
        DecodeCase{
            "EditingKeys",
            "\x1b[2~\x1b[3~\x1b[6~\x1b[5~",
            {edit(EditKey::ins), edit(EditKey::del), edit(EditKey::roll_up), edit(EditKey::roll_down)}},
        DecodeCase{"F11IsTheMachinesKey", "\x1b[23~", {kind(KeyKind::machine_menu)}},
        DecodeCase{"F12AndPauseAreStop", "\x1b[24~\x1b[P", {kind(KeyKind::stop), kind(KeyKind::stop)}},
        DecodeCase{"ShiftF1IsNotPause", "\x1b[1;2P", {}},
        DecodeCase{"Backspace", "\x7f\x08", {chars("\x08"), chars("\x08")}},
        DecodeCase{"EnterEveryWay", "\r\n\n\r\x1bOM", {chars("\r"), chars("\r"), chars("\r"), chars("\r")}},
        DecodeCase{"CtrlC", "\x03", {kind(KeyKind::ctrl_c)}},
        DecodeCase{"OtherControlBytes",
                   std::string("\t\x01\x1a\0", 4),
                   {chars("\t"), chars("\x01"), chars("\x1a"), chars(std::string(1, '\0'))}},
        DecodeCase{"FullWidthAsTwoBytes", "あ漢", {chars("\x82\xA0"), chars("\x8A\xBF")}},
        DecodeCase{"HalfWidthKatakanaOneByte", "ｱ", {chars("\xB1")}},
        DecodeCase{"NoShiftJisFormDropped", "a😀b", {chars("a"), chars("b")}},
        DecodeCase{"StrayAndCutUtf8Dropped",
                   "\x80"
                   "a\xE3\x81"
                   "b",
                   {chars("a"), chars("b")}},
        DecodeCase{"UnknownSequencesSwallowed", "\x1b[?1;2c\x1b[H\x1b[15~\x1bOP\x1b[[Ax", {chars("x")}},
        DecodeCase{"OverlongSequenceSwallowedWhole", "\x1b[" + std::string(100, '1') + "~y", {chars("y")}},
        DecodeCase{"OverlongArrowIsUnknown", "\x1b[" + std::string(40, '1') + "A", {}},
        DecodeCase{"EscBeforeOrdinaryKey", "\x1bx", {chars("\x1b"), chars("x")}},
        DecodeCase{"EscEscBracket", "\x1b\x1b[A", {chars("\x1b"), edit(EditKey::up)}},
        DecodeCase{"ControlByteBreaksSequence", "\x1b[1\x03", {kind(KeyKind::ctrl_c)}},
        DecodeCase{"EscBreaksSequence", "\x1b[1\x1b[B", {edit(EditKey::down)}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HostKeyDecoder, LoneEscapeWaitsForTheTimeout) {
  HostKeyDecoder decoder;
  EXPECT_TRUE(decoder.feed("\x1b").empty());
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(decoder.expire(), std::vector<KeyPress>{chars("\x1b")});
  EXPECT_FALSE(decoder.pending());
  // The next ESC starts afresh.
  EXPECT_EQ(decoder.feed("\x1b[A"), std::vector<KeyPress>{edit(EditKey::up)});
}

TEST(HostKeyDecoder, ExpiredPartsAreDroppedAndDoNotReachLaterBytes) {
  struct Case {
    const char* partial;
  };
  for (const Case c : {Case{"\x1b["}, Case{"\x1b[2"}, Case{"\x1bO"}, Case{"\xE3\x81"}}) {
    SCOPED_TRACE(c.partial);
    HostKeyDecoder decoder;
    EXPECT_TRUE(decoder.feed(c.partial).empty());
    EXPECT_TRUE(decoder.pending());
    EXPECT_TRUE(decoder.expire().empty());
    EXPECT_EQ(decoder.feed("~A"), (std::vector<KeyPress>{chars("~"), chars("A")}));
  }
}

TEST(HostKeyDecoder, LineFeedAfterExpiredReturnIsItsOwnKey) {
  HostKeyDecoder decoder;
  EXPECT_EQ(decoder.feed("\r"), std::vector<KeyPress>{chars("\r")});
  EXPECT_TRUE(decoder.pending());
  EXPECT_TRUE(decoder.expire().empty());
  EXPECT_EQ(decoder.feed("\n"), std::vector<KeyPress>{chars("\r")});
}

}  // namespace
}  // namespace platform
