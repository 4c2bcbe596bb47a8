// The editing buffer's built-ins, called as the machine calls them, on the files of a test
// machine: A: a write-protected floppy, C: a fixed disk, D: a small disk that fills up (on the
// host directory of A:, which it can write).
#include "builtins/edit_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "builtins/handler_call.hpp"
#include "builtins/handlers.hpp"
#include "builtins/library.hpp"
#include "frame/runtime.hpp"
#include "platform/dos_files.hpp"
#include "platform/machine.hpp"
#include "support/test_machine.hpp"
#include "vm/names.hpp"

namespace builtins {
namespace {

using test_support::read_file;
using test_support::TestMachine;
using test_support::TestMachineOptions;

using builtins_test::Answer;
using builtins_test::Argument;
using builtins_test::expect_failure;

constexpr int kSmallDiskKb = 1;

class EditRun {
 public:
  EditRun()
      : machine_(TestMachineOptions{.profile_toml = "[drive.D]\nkind = \"fixed\"\npath = \"a\"\nfree_kb = " +
                                                    std::to_string(kSmallDiskKb) + "\n"}),
        runtime_(machine_.machine()),
        cells_(runtime_, 1, 0) {
    runtime_.set_up("A:\\TORVA.EXE");
    library_.emplace(runtime_);
    // Write-protected disks fail their calls instead of asking the user.
    machine_.machine().vectors().set_critical(nullptr);
  }

  Answer call(Handler handler, std::initializer_list<Argument> arguments = {}) {
    return builtins_test::call_handler(runtime_, *library_, cells_, handler, arguments);
  }
  std::int32_t number(Handler handler, std::initializer_list<Argument> arguments = {}) {
    const Answer a = call(handler, arguments);
    EXPECT_FALSE(a.is_text);
    EXPECT_EQ(a.status, kStatusOk) << "result " << a.number;
    return a.number;
  }
  std::string current() {
    const Answer a = call(handle_getline);
    EXPECT_TRUE(a.is_text);
    return a.text;
  }

  EditBuffer& buffer() { return library_->edit_buffer(); }
  std::vector<std::string> lines() { return {buffer().lines().begin(), buffer().lines().end()}; }
  std::filesystem::path host(char drive, const std::string& name) { return host_dir(drive) / name; }
  void write_host(char drive, const std::string& name, std::string_view bytes) {
    std::ofstream(host(drive, name), std::ios::binary) << bytes;
  }
  std::vector<std::string> host_names(char drive) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(host_dir(drive)))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  platform::DosFiles& files() { return machine_.machine().files(); }
  std::filesystem::path host_dir(char drive) { return machine_.drive(drive == 'D' ? 'A' : drive); }

  // Opens C:\T.TXT holding the lines A, B, C.
  void open_abc() {
    write_host('C', "T.TXT", "A\r\nB\r\nC\r\n");
    ASSERT_EQ(number(handle_open, {"C:\\T.TXT"}), 0);
  }

 private:
  TestMachine machine_;
  frame::Runtime runtime_;
  vm::Cells cells_;
  std::optional<builtins::Library> library_;  // made once the runtime is set up
};

TEST(EditBuffer, ReadsDosTextLineByLine) {
  const std::string long_line(300, 'x');
  const std::string full_line(kEditLineMax, 'y');
  // A CR at the last byte of one read and its LF at the first of the next.
  std::string split_bytes;
  std::vector<std::string> split_lines;
  while (split_bytes.size() < 4086) {
    split_bytes += "0123456\r\n";
    split_lines.push_back("0123456");
  }
  ASSERT_EQ(split_bytes.size(), 4086u);
  split_bytes += "abcdefghi\r\nq";
  split_lines.insert(split_lines.end(), {"abcdefghi", "q"});
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"CR LF and LF alone end lines", "A\r\nB\nC\r\n", {"A", "B", "C"}},
      {"a CR not before an LF stays", "C\rD\r\n\r\r\n", {"C\rD", "\r"}},
      {"empty lines count", "\r\n\r\nE\r\n", {"", "", "E"}},
      {"a last line without its line end", "A\r\nlast", {"A", "last"}},
      {"a lone CR at the very end stays", "A\r", {"A\r"}},
      {"Ctrl-Z ends the file",
       "A\r\nB\x1a"
       "C\r\nD\r\n",
       {"A", "B"}},
      {"Ctrl-Z right after a line end", "A\r\n\x1a", {"A"}},
      {"an empty file", "", {}},
      {"a long line keeps 255 bytes, the next is whole",
       long_line + "\r\nnext\r\n",
       {long_line.substr(0, kEditLineMax), "next"}},
      {"255 bytes fit whole", full_line + "\r\n", {full_line}},
      {"CR LF split between two reads", split_bytes, split_lines},
  };
  for (const Row& row : rows) {
    EditRun run;
    run.write_host('C', "T.TXT", row.bytes);
    ASSERT_EQ(run.number(handle_open, {"C:\\T.TXT"}), 0) << row.name;
    EXPECT_EQ(run.lines(), row.lines) << row.name;
    EXPECT_EQ(run.buffer().position(), 0u) << row.name;
    EXPECT_FALSE(run.buffer().modified()) << row.name;
  }
}

TEST(EditBuffer, CloseWithoutChangesLeavesTheFileAlone) {
  EditRun run;
  run.write_host('C', "T.TXT", "A\nB");  // a rewrite would end both lines with CR LF
  ASSERT_EQ(run.number(handle_open, {"C:\\T.TXT"}), 0);
  run.number(handle_seek, {1});
  EXPECT_EQ(run.current(), "A");
  EXPECT_EQ(run.number(handle_close), 0);
  EXPECT_EQ(read_file(run.host('C', "T.TXT")), "A\nB");
  EXPECT_FALSE(run.buffer().is_open());
}

TEST(EditBuffer, OpenOfAMissingFileMakesItAtOnceAndCloseWritesIt) {
  EditRun run;
  ASSERT_EQ(run.number(handle_open, {"C:\\NEW.TXT"}), 0);
  EXPECT_EQ(read_file(run.host('C', "NEW.TXT")), "");
  EXPECT_TRUE(run.buffer().modified());
  EXPECT_EQ(run.number(handle_close), 0);
  EXPECT_EQ(read_file(run.host('C', "NEW.TXT")), "");

  ASSERT_EQ(run.number(handle_open, {"C:\\TWO.TXT"}), 0);
  run.number(handle_addline, {"first"});
  run.number(handle_addline, {"second\rhalf"});
  EXPECT_EQ(run.number(handle_close), 0);
  EXPECT_EQ(read_file(run.host('C', "TWO.TXT")), "first\r\nsecond\rhalf\r\n");
  // Nothing but the two files: the file written beside them has taken their place.
  EXPECT_EQ(run.host_names('C'), (std::vector<std::string>{"NEW.TXT", "TWO.TXT"}));
}

TEST(EditBuffer, CreateReplacesAnExistingFileWithoutReadingIt) {
  EditRun run;
  run.write_host('C', "T.TXT", "old\r\n");
  ASSERT_EQ(run.number(handle_create, {"C:\\T.TXT"}), 0);
  EXPECT_TRUE(run.lines().empty());
  run.number(handle_addline, {"new"});
  EXPECT_EQ(run.number(handle_close), 0);
  EXPECT_EQ(read_file(run.host('C', "T.TXT")), "new\r\n");

  // Created and closed with no lines: the file is emptied.
  ASSERT_EQ(run.number(handle_create, {"C:\\T.TXT"}), 0);
  EXPECT_EQ(run.number(handle_close), 0);
  EXPECT_EQ(read_file(run.host('C', "T.TXT")), "");
}

TEST(EditBuffer, OneFileAtATimeAndPathsThatCannotBeUsed) {
  EditRun run;
  run.open_abc();
  expect_failure(run.call(handle_open, {"C:\\OTHER.TXT"}), kStatusOperationFailed);
  expect_failure(run.call(handle_create, {""}), kStatusOperationFailed);  // open comes first
  EXPECT_EQ(run.buffer().file_name(), "C:\\T.TXT");
  EXPECT_EQ(run.lines(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(std::filesystem::exists(run.host('C', "OTHER.TXT")));
  EXPECT_EQ(run.number(handle_close), 0);

  expect_failure(run.call(handle_open, {""}), kStatusBadArgument);
  expect_failure(run.call(handle_create, {""}), kStatusBadArgument);
  // The name is kept up to 64 bytes: a longer one is refused rather than cut to another file.
  std::string dir = "C:";
  for (const char* part : {"DDDDDDDD", "EEEEEEEE", "FFFFFFFF", "IIIIIIII", "JJJJJJJJ"}) {
    dir += "\\" + std::string(part);
    ASSERT_EQ(run.files().make_directory(dir), platform::DosError::none);
  }
  for (const char* last : {"\\HHH", "\\HHHH"})
    ASSERT_EQ(run.files().make_directory(dir + last), platform::DosError::none);
  const std::string at_limit = dir + "\\HHH\\GGGGGGGG.TXT";
  const std::string over_limit = dir + "\\HHHH\\GGGGGGGG.TXT";
  ASSERT_EQ(at_limit.size(), kEditFileNameMax);
  expect_failure(run.call(handle_open, {over_limit}), kStatusBadArgument);
  EXPECT_FALSE(run.buffer().is_open());
  EXPECT_EQ(run.number(handle_open, {at_limit}), 0);
  EXPECT_EQ(run.number(handle_close), 0);
  EXPECT_TRUE(std::filesystem::exists(
      run.host('C', "DDDDDDDD/EEEEEEEE/FFFFFFFF/IIIIIIII/JJJJJJJJ/HHH/GGGGGGGG.TXT")));
}

TEST(EditBuffer, EveryCallNeedsAnOpenFile) {
  EditRun run;
  for (Handler handler : {handle_close, handle_delline})
    expect_failure(run.call(handler), kStatusOperationFailed);
  expect_failure(run.call(handle_seek, {1}), kStatusOperationFailed);
  for (Handler handler : {handle_forward, handle_backward, handle_insline, handle_addline})
    expect_failure(run.call(handler, {"A"}), kStatusOperationFailed);
  const Answer line = run.call(handle_getline);
  EXPECT_TRUE(line.is_text);
  expect_failure(line, kStatusOperationFailed);
}

// A step of an edit: a built-in with its argument, and what it returns.
struct Step {
  Handler handler;
  std::variant<std::monostate, std::int32_t, std::string> argument;
  std::int32_t result = 0;
};

TEST(EditBuffer, InsertAddDeleteAndSeekMoveTheCurrentLine) {
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;
    std::string current;
  };
  const Row rows[] = {
      {"add at position 0 makes line 1",
       {{handle_seek, 0}, {handle_addline, "X"}},
       {"X", "A", "B", "C"},
       "X"},
      {"insert at position 0 appends", {{handle_seek, 0}, {handle_insline, "X"}}, {"A", "B", "C", "X"}, "X"},
      {"insert goes before the current line",
       {{handle_seek, 2}, {handle_insline, "X"}},
       {"A", "X", "B", "C"},
       "X"},
      {"add goes after the current line",
       {{handle_seek, 3}, {handle_addline, "X"}},
       {"A", "B", "C", "X"},
       "X"},
      {"delete of the last line goes back", {{handle_seek, 3}, {handle_delline}}, {"A", "B"}, "B"},
      {"delete goes on to the next line", {{handle_seek, 1}, {handle_delline}}, {"B", "C"}, "B"},
      {"seek past the end stops on the last line", {{handle_seek, 4, -1}}, {"A", "B", "C"}, "C"},
      {"seek to the last line", {{handle_seek, 3}}, {"A", "B", "C"}, "C"},
      {"a negative seek changes nothing", {{handle_seek, 2}, {handle_seek, -1, -1}}, {"A", "B", "C"}, "B"},
      {"seek 0 is before line 1", {{handle_seek, 2}, {handle_seek, 0}}, {"A", "B", "C"}, ""},
      {"deleting every line ends at the head",
       {{handle_seek, 1}, {handle_delline}, {handle_delline}, {handle_delline}, {handle_seek, 1, -1}},
       {},
       ""},
  };
  for (const Row& row : rows) {
    EditRun run;
    run.open_abc();
    for (const Step& step : row.steps) {
      Answer a;
      if (const auto* n = std::get_if<std::int32_t>(&step.argument))
        a = run.call(step.handler, {*n});
      else if (const auto* s = std::get_if<std::string>(&step.argument))
        a = run.call(step.handler, {*s});
      else
        a = run.call(step.handler);
      EXPECT_EQ(a.number, step.result) << row.name;
      EXPECT_EQ(a.status, kStatusOk) << row.name;  // seek's -1 is no failure
    }
    EXPECT_EQ(run.lines(), row.lines) << row.name;
    EXPECT_EQ(run.current(), row.current) << row.name;
  }
}

TEST(EditBuffer, DeleteBeforeTheFirstLineFails) {
  EditRun run;
  run.open_abc();
  expect_failure(run.call(handle_delline), kStatusOperationFailed);
  EXPECT_EQ(run.lines(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_FALSE(run.buffer().modified());
  EXPECT_EQ(run.current(), "");
}

TEST(EditBuffer, ForwardAndBackwardFindWithoutMoving) {
  EditRun run;
  run.write_host('C', "T.TXT", "xA\r\nB\r\nA\r\nbb\r\n");
  ASSERT_EQ(run.number(handle_open, {"C:\\T.TXT"}), 0);
  struct Row {
    std::int32_t seek;
    Handler handler;
    const char* text;
    std::int32_t line;
  };
  const Row rows[] = {
      {0, handle_forward, "B", 2},  {0, handle_forward, "A", 1},  {2, handle_forward, "A", 3},
      {3, handle_forward, "A", 3},  {4, handle_forward, "A", 0},  {0, handle_forward, "b", 4},
      {0, handle_forward, "", 1},   {3, handle_forward, "", 3},   {0, handle_forward, "Ab", 0},
      {0, handle_backward, "A", 3}, {2, handle_backward, "A", 1}, {3, handle_backward, "A", 3},
      {0, handle_backward, "", 4},  {1, handle_backward, "B", 0}, {4, handle_backward, "bb", 4},
  };
  for (const Row& row : rows) {
    run.number(handle_seek, {row.seek});
    EXPECT_EQ(run.number(row.handler, {row.text}), row.line) << row.seek << " " << row.text;
    EXPECT_EQ(run.buffer().position(), static_cast<std::size_t>(row.seek));
  }
  run.number(handle_seek, {0});
  EXPECT_EQ(run.number(handle_forward, {"B"}), 2);
  EXPECT_EQ(run.number(handle_forward, {"B"}), 2);  // again: the position stayed at 0

  EXPECT_EQ(run.number(handle_close), 0);
  ASSERT_EQ(run.number(handle_create, {"C:\\EMPTY.TXT"}), 0);
  EXPECT_EQ(run.number(handle_forward, {""}), 0);
  EXPECT_EQ(run.number(handle_backward, {""}), 0);
}

TEST(EditBuffer, WriteCheckFindsAProtectedDiskBeforeAnyEdit) {
  EditRun run;
  expect_failure(run.call(handle_create, {"A:\\NEW.TXT"}), kStatusOperationFailed);
  expect_failure(run.call(handle_open, {"A:\\NEW.TXT"}), kStatusOperationFailed);
  EXPECT_FALSE(run.buffer().is_open());

  // A read-only file opens for reading; every change is refused and leaves the ring alone.
  run.open_abc();
  ASSERT_EQ(run.files().set_attributes("C:\\T.TXT", platform::dos_attribute::read_only),
            platform::DosError::none);
  run.number(handle_seek, {2});
  expect_failure(run.call(handle_addline, {"X"}), kStatusOperationFailed);
  expect_failure(run.call(handle_insline, {"X"}), kStatusOperationFailed);
  expect_failure(run.call(handle_delline), kStatusOperationFailed);
  EXPECT_EQ(run.lines(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(run.current(), "B");
  EXPECT_FALSE(run.buffer().modified());
}

TEST(EditBuffer, WithTheCheckOffTheProtectedDiskShowsAtClose) {
  EditRun run;
  EXPECT_EQ(run.number(handle_writecheck, {0}), 0);
  ASSERT_EQ(run.number(handle_create, {"A:\\NEW.TXT"}), 0);
  EXPECT_EQ(run.number(handle_addline, {"X"}), 0);
  expect_failure(run.call(handle_close), kStatusOperationFailed);
  EXPECT_FALSE(run.buffer().is_open());  // closed all the same
  EXPECT_TRUE(run.host_names('A').empty());

  EXPECT_EQ(run.number(handle_writecheck, {1}), 0);
  expect_failure(run.call(handle_create, {"A:\\NEW.TXT"}), kStatusOperationFailed);
}

TEST(EditBuffer, AFailedCloseKeepsTheOldFileWhole) {
  EditRun run;
  const std::string old_text = "keep\r\nthis\r\n";
  run.write_host('D', "T.TXT", old_text);
  run.number(handle_writecheck, {0});
  ASSERT_EQ(run.number(handle_open, {"D:\\T.TXT"}), 0);
  // More than the disk holds.
  for (int i = 0; i < 40; ++i) run.number(handle_addline, {std::string(60, 'n')});
  expect_failure(run.call(handle_close), kStatusOperationFailed);
  EXPECT_EQ(read_file(run.host('D', "T.TXT")), old_text);
  EXPECT_EQ(run.host_names('D'), (std::vector<std::string>{"T.TXT"}));  // the partial copy is gone

  // A change that fits replaces the file; so does one in the file's own directory, relative.
  ASSERT_EQ(run.number(handle_open, {"D:T.TXT"}), 0);
  run.number(handle_seek, {1});
  run.number(handle_delline);
  EXPECT_EQ(run.number(handle_close), 0);
  EXPECT_EQ(read_file(run.host('D', "T.TXT")), "this\r\n");
  EXPECT_EQ(run.host_names('D'), (std::vector<std::string>{"T.TXT"}));
}

TEST(EditBuffer, CloseWritesBesideFilesAlreadyThere) {
  EditRun run;
  run.write_host('C', "EDIT0000.$$$", "someone's");
  run.open_abc();
  run.number(handle_seek, {3});
  run.number(handle_addline, {"D"});
  EXPECT_EQ(run.number(handle_close), 0);
  EXPECT_EQ(read_file(run.host('C', "T.TXT")), "A\r\nB\r\nC\r\nD\r\n");
  EXPECT_EQ(read_file(run.host('C', "EDIT0000.$$$")), "someone's");
  EXPECT_EQ(run.host_names('C'), (std::vector<std::string>{"EDIT0000.$$$", "T.TXT"}));
}

TEST(EditBuffer, AReadOnlyFileIsNotReplacedAtClose) {
  EditRun run;
  run.number(handle_writecheck, {0});
  run.open_abc();
  run.number(handle_addline, {"X"});
  ASSERT_EQ(run.files().set_attributes("C:\\T.TXT", platform::dos_attribute::read_only),
            platform::DosError::none);
  expect_failure(run.call(handle_close), kStatusOperationFailed);
  EXPECT_EQ(read_file(run.host('C', "T.TXT")), "A\r\nB\r\nC\r\n");
  EXPECT_EQ(run.host_names('C'), (std::vector<std::string>{"T.TXT"}));
}

}  // namespace
}  // namespace builtins
