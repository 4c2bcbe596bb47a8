// The manuals in docs/ are checked against the program: every example file they show, every
// command session and every screen is compared with docs/examples/ and with a real run, so a
// page cannot drift from what the programs do. How a page marks its blocks:
//
//   <!-- file: PATH -->   the next block is the whole file docs/examples/NAME/PATH
//   <!-- from: PATH -->   each line of the next block is a line of that file, in order
//   <!-- run: COMMAND --> the next block is what COMMAND prints
//   ```console            lines "$ COMMAND" and, up to the next "$ ", what it prints
//
// Files that are not UTF-8 are shown decoded from Shift-JIS, as the machine's own files are.
// In expected output, a line "..." stands for any number of lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sjis.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kDocsDir = DOCS_DIR;
const fs::path kBinaryDir = TORVA_BINARY_DIR;

// Variables of the machine's test interface that a command names itself when it wants one.
constexpr const char* kClearedVariables[] = {"TORVA_MACHINE",     "TORVA_KEYS",        "TORVA_KEYS_FILE",
                                             "TORVA_CONSOLE_LOG", "TORVA_SCREEN_DUMP", "TORVA_TRACE",
                                             "TORVA_IMAGE_LOCKS", "XDG_CONFIG_HOME",   "COLUMNS"};
constexpr const char* kElision = "...";
constexpr int kCommandTimeoutSeconds = 60;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string trim(const std::string& s) {
  const std::string right = rtrim(s);
  const auto first = right.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : right.substr(first);
}

// Lines as compared: trailing blanks and CRs dropped, trailing empty lines dropped.
std::vector<std::string> normalized(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) kept.push_back(rtrim(line));
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  return kept;
}

std::vector<std::string> normalized_lines(const std::string& text) { return normalized(split_lines(text)); }

bool matches(const std::vector<std::string>& expected, std::size_t e, const std::vector<std::string>& actual,
             std::size_t a) {
  if (e == expected.size()) return a == actual.size();
  if (expected[e] == kElision) {
    for (std::size_t skip = a; skip <= actual.size(); ++skip)
      if (matches(expected, e + 1, actual, skip)) return true;
    return false;
  }
  return a < actual.size() && expected[e] == actual[a] && matches(expected, e + 1, actual, a + 1);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "    " + line + "\n";
  return text;
}

bool is_utf8(const std::string& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 2) return false;
    i += length;
  }
  return true;
}

std::optional<std::string> example_text(const fs::path& file) {
  if (!fs::is_regular_file(file)) return std::nullopt;
  const std::string bytes = test_support::read_file(file);
  if (is_utf8(bytes)) return bytes;
  return platform::sjis::to_utf8(bytes);
}

struct Block {
  int line = 0;            // of the opening fence, 1-based
  std::string info;        // the fence's info string
  std::string annotation;  // "file", "from", "run" or empty
  std::string argument;    // the annotation's path or command
  std::vector<std::string> body;
};

// The annotation comment on the line before a fence: kind and argument, if it is one.
std::optional<std::pair<std::string, std::string>> annotation_of(const std::string& line) {
  const std::string text = trim(line);
  static const std::string open = "<!-- ", close = " -->";
  if (!text.starts_with(open) || !text.ends_with(close)) return std::nullopt;
  const std::string inner = text.substr(open.size(), text.size() - open.size() - close.size());
  for (const char* kind : {"file", "from", "run"}) {
    const std::string prefix = std::string(kind) + ": ";
    if (inner.starts_with(prefix)) return std::pair{std::string(kind), trim(inner.substr(prefix.size()))};
  }
  return std::nullopt;
}

std::vector<Block> blocks_of(const std::vector<std::string>& lines) {
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string fence_line = trim(lines[i]);
    if (!fence_line.starts_with("```")) continue;
    Block block;
    block.line = static_cast<int>(i) + 1;
    block.info = trim(fence_line.substr(3));
    if (i > 0) {
      if (auto note = annotation_of(lines[i - 1])) std::tie(block.annotation, block.argument) = *note;
    }
    std::size_t j = i + 1;
    for (; j < lines.size() && !trim(lines[j]).starts_with("```"); ++j) block.body.push_back(lines[j]);
    i = j;
    blocks.push_back(block);
  }
  return blocks;
}

class Page {
 public:
  explicit Page(fs::path page)
      : page_(std::move(page)), examples_(scratch_.path() / "examples" / page_.stem()) {
    fs::copy(kDocsDir / "examples", scratch_.path() / "examples", fs::copy_options::recursive);
    fs::create_directories(scratch_.path() / "home");
  }

  void check() {
    ASSERT_TRUE(fs::is_directory(examples_)) << "docs/examples/" << page_.stem().string() << " is missing";
    const std::vector<std::string> lines = split_lines(test_support::read_file(page_));
    check_links(lines);
    for (const Block& block : blocks_of(lines)) {
      if (block.annotation == "file")
        check_file(block);
      else if (block.annotation == "from")
        check_excerpt(block);
      else if (block.annotation == "run")
        check_output(block.argument, block.body, block.line);
      else if (block.info == "console")
        check_session(block);
    }
  }

 private:
  std::string where(int line) const {
    return "docs/" + page_.filename().string() + ":" + std::to_string(line);
  }
  fs::path example(const std::string& path) const { return kDocsDir / "examples" / page_.stem() / path; }

  // The text of the example file a block names; a failure of the block when there is none.
  std::optional<std::string> named_file_text(const Block& block) const {
    auto text = example_text(example(block.argument));
    if (!text)
      ADD_FAILURE() << where(block.line) << ": " << block.argument
                    << " is missing or neither UTF-8 nor Shift-JIS";
    return text;
  }

  void check_file(const Block& block) {
    const auto text = named_file_text(block);
    if (!text) return;
    const std::vector<std::string> shown = normalized(block.body);
    const std::vector<std::string> actual = normalized_lines(*text);
    EXPECT_EQ(shown, actual) << where(block.line) << ": the block differs from " << block.argument
                             << "\nshown:\n"
                             << joined(shown) << "file:\n"
                             << joined(actual);
  }

  void check_excerpt(const Block& block) {
    const auto text = named_file_text(block);
    if (!text) return;
    const std::vector<std::string> file_lines = split_lines(*text);
    std::size_t next = 0;
    for (const std::string& raw : block.body) {
      const std::string line = trim(raw);
      if (line.empty()) continue;
      while (next < file_lines.size() && trim(file_lines[next]) != line) ++next;
      if (next == file_lines.size()) {
        ADD_FAILURE() << where(block.line) << ": \"" << line << "\" is not a line of " << block.argument
                      << " (after the lines before it)";
        return;
      }
      ++next;
    }
  }

  void check_session(const Block& block) {
    for (std::size_t i = 0; i < block.body.size();) {
      const std::string& line = block.body[i];
      if (!line.starts_with("$ ")) {
        ADD_FAILURE() << where(block.line + 1 + static_cast<int>(i)) << ": output before any \"$ \" command";
        return;
      }
      const int command_line = block.line + 1 + static_cast<int>(i);
      std::string command = line.substr(2);
      while (rtrim(command).ends_with("\\") && i + 1 < block.body.size()) command += "\n" + block.body[++i];
      std::vector<std::string> expected;
      for (++i; i < block.body.size() && !block.body[i].starts_with("$ "); ++i)
        expected.push_back(block.body[i]);
      check_output(command, expected, command_line);
    }
  }

  void check_output(const std::string& command, const std::vector<std::string>& shown, int line) {
    const std::vector<std::string> expected = normalized(shown);
    const std::vector<std::string> actual = normalized_lines(run(command));
    if (!matches(expected, 0, actual, 0))
      ADD_FAILURE() << where(line) << ": `" << command << "` printed other text\nexpected:\n"
                    << joined(expected) << "actual:\n"
                    << joined(actual);
  }

  std::string run(const std::string& command) {
    test_support::RunOptions options;
    options.program = "/usr/bin/env";
    for (const char* name : kClearedVariables) options.args.insert(options.args.end(), {"-u", name});
    options.args.insert(options.args.end(), {"timeout", std::to_string(kCommandTimeoutSeconds), "bash", "-c",
                                             "exec 2>&1\n" + command});
    const fs::path home = scratch_.path() / "home";
    const char* path = std::getenv("PATH");
    options.env = {{"PATH", kBinaryDir.string() + ":" + (path ? path : "/usr/bin:/bin")},
                   {"TORVA_CLOCK", "instant"},
                   {"TZ", "UTC"},
                   {"LC_ALL", "C.UTF-8"},
                   {"HOME", home.string()},
                   {"XDG_DATA_HOME", (home / ".local/share").string()},
                   {"SOURCE_DATE_EPOCH", "1700000000"}};
    options.cwd = examples_;
    const test_support::RunResult result = test_support::run_program(options);
    return result.stdout_text;
  }

  // Links to other pages and to headings must lead somewhere.
  void check_links(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      for (std::size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
        const std::size_t end = line.find(')', at);
        if (end == std::string::npos) break;
        const std::string target = line.substr(at + 2, end - at - 2);
        if (target.find("://") != std::string::npos || target.starts_with("mailto:")) continue;
        const std::size_t hash = target.find('#');
        const std::string file = target.substr(0, hash);
        const fs::path linked = file.empty() ? page_ : page_.parent_path() / file;
        if (!fs::exists(linked)) {
          ADD_FAILURE() << where(static_cast<int>(i) + 1) << ": link to missing " << file;
          continue;
        }
        if (hash == std::string::npos || linked.extension() != ".md") continue;
        const std::set<std::string> anchors = anchors_of(linked);
        if (!anchors.contains(target.substr(hash + 1)))
          ADD_FAILURE() << where(static_cast<int>(i) + 1) << ": no heading for " << target;
      }
    }
  }

  // Heading anchors as Markdown renderers make them: lower case, blanks to hyphens, other
  // punctuation dropped; a repeated heading gets -1, -2, ...
  static std::set<std::string> anchors_of(const fs::path& page) {
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    bool in_fence = false;
    for (const std::string& line : split_lines(test_support::read_file(page))) {
      if (trim(line).starts_with("```")) in_fence = !in_fence;
      if (in_fence || !line.starts_with("#")) continue;
      std::string anchor;
      for (const char c : trim(line.substr(line.find_first_not_of('#')))) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || std::isalnum(u) || c == '-' || c == '_')
          anchor += static_cast<char>(std::tolower(u));
        else if (c == ' ')
          anchor += '-';
      }
      const int count = seen[anchor]++;
      anchors.insert(count == 0 ? anchor : anchor + "-" + std::to_string(count));
    }
    return anchors;
  }

  fs::path page_;
  test_support::TempDir scratch_;
  fs::path examples_;
};

std::vector<fs::path> pages() {
  std::vector<fs::path> found;
  if (fs::is_directory(kDocsDir))
    for (const auto& entry : fs::directory_iterator(kDocsDir))
      if (entry.path().extension() == ".md") found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

class DocPage : public testing::TestWithParam<fs::path> {};

TEST_P(DocPage, ExamplesMatchTheProgram) { Page(GetParam()).check(); }

std::string page_name(const testing::TestParamInfo<fs::path>& page) {
  std::string name = page.param.stem().string();
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Docs, DocPage, testing::ValuesIn(pages()), page_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DocPage);

}  // namespace
