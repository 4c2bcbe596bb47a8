// The reference tables of the manuals name everything the programs have: every built-in, every
// error message of a script and every failure message of the SETUP.INI installer, with the
// exact text the programs print. A built-in or message added or reworded without its manual
// fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "builtins/builtin_table.hpp"
#include "frame/messages.hpp"
#include "platform/sjis.hpp"
#include "setupini/messages.hpp"
#include "support/temp_dir.hpp"

namespace {

const std::filesystem::path kDocsDir = DOCS_DIR;
constexpr char kHiddenLead = '\x7f';
// A line number no real message has, so that it can be found and shown as *N*.
constexpr int kMarkerLine = 12345;

std::string page(const char* name) { return test_support::read_file(kDocsDir / name); }

std::string utf8_of(std::string_view sjis) {
  const auto text = platform::sjis::to_utf8(sjis);
  return text ? *text : "(no UTF-8 form)";
}

TEST(DocCoverage, EveryBuiltinHasItsEntry) {
  const std::string text = page("builtins.md");
  for (const auto& builtin : builtins::kBuiltinNames) {
    const std::string name(builtin.name);
    if (name.front() == kHiddenLead)
      EXPECT_NE(text.find("| 7Fh `" + name.substr(1) + "` |"), std::string::npos) << name.substr(1);
    else
      EXPECT_NE(text.find("\n### " + name + "\n"), std::string::npos) << name;
  }
}

TEST(DocCoverage, EveryScriptErrorIsExplained) {
  const std::string text = page("script-language.md");
  for (std::size_t code = 1; code <= frame::kErrorCodeCount; ++code) {
    const std::string message = utf8_of(frame::error_text(static_cast<frame::ErrorCode>(code)));
    const std::string number = std::to_string(code);
    EXPECT_NE(text.find("| " + number + " | `" + message + "` |"), std::string::npos)
        << code << " " << message;
    EXPECT_NE(text.find("\n### " + number + " " + message + "\n"), std::string::npos)
        << code << " " << message;
  }
}

TEST(DocCoverage, EverySetupFailureIsListed) {
  const std::string text = page("setup-ini.md");
  constexpr int kHighestCode = static_cast<int>(setupini::SetupError::dosshell_close);
  for (int code = 1; code <= kHighestCode; ++code) {
    const std::string sjis = setupini::failure_message(static_cast<setupini::SetupError>(code), kMarkerLine);
    if (sjis.empty()) continue;
    std::string message = utf8_of(sjis);
    if (const auto at = message.find(std::to_string(kMarkerLine)); at != std::string::npos)
      message.replace(at, std::to_string(kMarkerLine).size(), "*N*");
    EXPECT_NE(text.find("| " + std::to_string(code) + " | " + message + " |"), std::string::npos)
        << code << " " << message;
  }
}

}  // namespace
