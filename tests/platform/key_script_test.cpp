#include "platform/key_script.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

ScriptItem key(KeyPress press) { return {ScriptItem::Kind::key, std::move(press)}; }
ScriptItem chars(std::string_view sjis) { return key(KeyPress::character(sjis)); }
ScriptItem snap() { return {ScriptItem::Kind::snap}; }
ScriptItem medium(MediumAction action, char drive) { return {ScriptItem::Kind::medium, {}, action, drive}; }

struct ParseCase {
  const char* name;
  std::string script;
  std::vector<ScriptItem> items;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class KeyScriptParse : public testing::TestWithParam<ParseCase> {};

TEST_P(KeyScriptParse, GivesTheItems) { EXPECT_EQ(parse_key_script(GetParam().script), GetParam().items); }

INSTANTIATE_TEST_SUITE_P(
    Scripts, KeyScriptParse,
    testing::Values(ParseCase{"Empty", "", {}},
                    ParseCase{"AsciiCharactersAreKeys", "a1 ", {chars("a"), chars("1"), chars(" ")}},
                    ParseCase{"NewlineIsTheLineFeedKey", "a\n", {chars("a"), chars("\n")}},
                    ParseCase{"FullWidthIsOneTwoByteKey", "あA", {chars("\x82\xA0"), chars("A")}},
                    ParseCase{"HalfWidthKatakanaIsOneByte", "ｱ", {chars("\xB1")}},
                    ParseCase{"FixedByteNames",
                              "{Enter}{Esc}{BS}{Tab}",
                              {chars("\x0D"), chars("\x1B"), chars("\x08"), chars("\x09")}},
                    ParseCase{"MatrixKeys",
                              "{CtrlC}{Stop}",
                              {key(KeyPress::of(KeyKind::ctrl_c)), key(KeyPress::of(KeyKind::stop))}},
                    ParseCase{"EditKeys",
                              "{Up}{Down}{Left}{Right}{Ins}{Del}{RollUp}{RollDown}",
                              {key(KeyPress::of(EditKey::up)), key(KeyPress::of(EditKey::down)),
                               key(KeyPress::of(EditKey::left)), key(KeyPress::of(EditKey::right)),
                               key(KeyPress::of(EditKey::ins)), key(KeyPress::of(EditKey::del)),
                               key(KeyPress::of(EditKey::roll_up)), key(KeyPress::of(EditKey::roll_down))}},
                    ParseCase{"RawBytesEitherCase",
                              "{x1B}{xff}{x00}",
                              {chars("\x1B"), chars("\xFF"), chars(std::string(1, '\0'))}},
                    ParseCase{"DoubleBraceIsABraceKey", "{{x}", {chars("{"), chars("x"), chars("}")}},
                    ParseCase{"Snap", "a{Snap}b", {chars("a"), snap(), chars("b")}},
                    ParseCase{"MediumActionsAnyLetter",
                              "{Swap A}{Eject b}{Protect Z}{Unprotect c}",
                              {medium(MediumAction::swap, 'A'), medium(MediumAction::eject, 'B'),
                               medium(MediumAction::protect, 'Z'), medium(MediumAction::unprotect, 'C')}}),
    [](const auto& row) { return std::string(row.param.name); });

struct ErrorCase {
  const char* name;
  std::string script;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class KeyScriptError : public testing::TestWithParam<ErrorCase> {};

TEST_P(KeyScriptError, NamesThePlace) {
  try {
    parse_key_script(GetParam().script);
    FAIL() << "parsed";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(error.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, KeyScriptError,
    testing::Values(
        ErrorCase{"UnknownName", "ab{Foo}", "key script, line 1, column 3: unknown key name {Foo}"},
        ErrorCase{"NamesAreCaseSensitive", "{enter}",
                  "key script, line 1, column 1: unknown key name {enter}"},
        ErrorCase{"ColumnsCountCharacters", "あい{Bad}",
                  "key script, line 1, column 3: unknown key name {Bad}"},
        ErrorCase{"LinesCount", "a\nbc{Bad}", "key script, line 2, column 3: unknown key name {Bad}"},
        ErrorCase{"Unterminated", "a{Enter",
                  "key script, line 1, column 2: '{' without a closing '}' (write {{ for a brace key)"},
        ErrorCase{"LongNameIsCut", "{" + std::string(30, 'Q') + "}",
                  "key script, line 1, column 1: unknown key name {" + std::string(24, 'Q') + "...}"},
        ErrorCase{"RawByteNeedsTwoHexDigits", "{x1G}",
                  "key script, line 1, column 1: unknown key name {x1G}"},
        ErrorCase{"RawByteNotThreeDigits", "{x123}", "key script, line 1, column 1: unknown key name {x123}"},
        ErrorCase{"DriveMustBeALetter", "{Swap 1}",
                  "key script, line 1, column 1: unknown key name {Swap 1}"},
        ErrorCase{"DriveIsOneLetter", "{Eject AB}",
                  "key script, line 1, column 1: unknown key name {Eject AB}"},
        ErrorCase{"NoShiftJisForm", "ok😀",
                  "key script, line 1, column 3: the character \"😀\" has no Shift-JIS form"},
        ErrorCase{"NotUtf8", "a\xFF", "key script, line 1, column 2: not UTF-8 text"},
        ErrorCase{"TruncatedUtf8", "a\xE3\x81", "key script, line 1, column 2: not UTF-8 text"},
        ErrorCase{"OverlongUtf8", "\xC0\xAF", "key script, line 1, column 1: not UTF-8 text"},
        ErrorCase{"Surrogate", "\xED\xA0\x80", "key script, line 1, column 1: not UTF-8 text"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace platform
