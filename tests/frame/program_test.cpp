// The frame run inside the test: the error and exit routines and the disk-error prompt.
#include "frame/program.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "frame/messages.hpp"
#include "frame/runtime.hpp"
#include "platform/dos_files.hpp"
#include "platform/keyboard.hpp"
#include "platform/text_screen.hpp"
#include "support/test_machine.hpp"

namespace frame {
namespace {

using test_support::ending_status;
using test_support::TestMachine;
using test_support::TestMachineOptions;

const std::string kScriptAborted =
    "\x82\xf0\x92\x86\x8e\x7e\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\r\n\x1b[>5l";
const std::string kProgramAborted = "\x82\x73\x82\x6e\x82\x71\x82\x75\x82\x60" + kScriptAborted;
const std::string kNotEnoughMemory =
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42";

struct ProgramRun {
  explicit ProgramRun(TestMachineOptions options = {})
      : machine(std::move(options)), program(machine.machine()), runtime(program.runtime()) {}
  // The program's state right after start-up, with the script open.
  void open_script(std::string_view path) {
    runtime.set_up("A:\\TORVA.EXE");
    runtime.work().script_path.assign(path);
    auto& entry = runtime.file_table()[0];
    std::memset(entry.name.data(), 0, entry.name.size());
    path.copy(entry.name.data(), entry.name.size() - 1);
    runtime.mark_script_open();
    machine.take_console();
  }
  TestMachine machine;
  Program program;
  Runtime& runtime;
};

TEST(Program, FatalErrorNamesFileAndLineThenTheScript) {
  ProgramRun run;
  run.open_script("A:\\INST.SUP");
  run.runtime.set_error_position({0, 0x2000 + 7});  // only the low 13 bits are shown
  EXPECT_EQ(ending_status([&] { run.runtime.fatal_error(ErrorCode::type_mismatch); }), 1);
  EXPECT_EQ(
      run.machine.take_console(),
      "\r\nA:\\INST.SUP (7): Type mismatch\r\ni\xbd\xb8\xd8\xcc\xdf\xc4 A:\\INST.SUP " + kScriptAborted);
}

TEST(Program, ErrorOneIsTheJapaneseMessageAlone) {
  ProgramRun run;
  run.open_script("A:\\INST.SUP");
  EXPECT_EQ(ending_status([&] { run.runtime.fatal_error(ErrorCode::not_enough_memory); }), 1);
  EXPECT_EQ(run.machine.take_console(),
            "\r\n" + kNotEnoughMemory + "\r\ni\xbd\xb8\xd8\xcc\xdf\xc4 A:\\INST.SUP " + kScriptAborted);
}

TEST(Program, MemoryProbeStopsBeforeAnyScreen) {
  // 128 KB less DOS (64 KB) and a 56 KB program leaves 8 KB: the work area and the file table
  // fit, the 65500-byte code buffer does not.
  ProgramRun run({.profile_toml = "memory_kb = 128\n", .program_image_bytes = 56 * 1024});
  char name[] = "A:\\TORVA.EXE";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(ending_status([&] { run.program.run(1, argv); }), 1);
  EXPECT_EQ(run.machine.take_console(), "\r\n" + kNotEnoughMemory + "\r\n" + kProgramAborted);
}

TEST(Program, NoMemoryForTheWorkAreaEither) {
  ProgramRun run({.profile_toml = "memory_kb = 128\n", .program_image_bytes = 96 * 1024});
  char name[] = "A:\\TORVA.EXE";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(ending_status([&] { run.program.run(1, argv); }), 1);
  EXPECT_EQ(run.machine.take_console(), "\r\n" + kNotEnoughMemory + "\r\n" + kProgramAborted);
}

TEST(Program, DeclarationMessageNamesWhatIsMissingInOrder) {
  struct Row {
    std::uint32_t mask;
    const char* names;
  };
  const Row rows[] = {{0, ".maker, .usedir, .mount"}, {0x14, ".usedir"}, {0x0C | 0x01, ".mount"}};
  for (const auto& row : rows) {
    ProgramRun run;
    run.open_script("A:\\INST.SUP");
    EXPECT_EQ(ending_status([&] { run.program.check_declarations(row.mask); }), 1);
    const std::string expected =
        std::string("i\xbd\xb8\xd8\xcc\xdf\xc4 A:\\INST.SUP \x82\xc9\x95\x4b\x90\x7b\x90\xe9\x8c\xbe ") +
        row.names + " \x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42\r\n";
    EXPECT_EQ(run.machine.take_console(),
              expected + "i\xbd\xb8\xd8\xcc\xdf\xc4 A:\\INST.SUP " + kScriptAborted);
  }
}

TEST(Program, ExitWithZeroPrintsNothingAndPutsDriveAndDirectoryBack) {
  ProgramRun run;
  run.machine.dir().make_dir("c/APP");
  run.open_script("A:\\INST.SUP");
  run.runtime.work().message.assign("left over");
  auto& dos = run.machine.machine().files();
  dos.select_drive(2);
  ASSERT_EQ(dos.change_directory("C:\\APP"), platform::DosError::none);
  EXPECT_EQ(ending_status([&] { run.runtime.exit_program(0); }), 0);
  EXPECT_EQ(run.machine.take_console(), "");
  EXPECT_EQ(dos.current_drive(), 0);
}

TEST(Program, ExitDoesNothingWhileThePromptWaits) {
  ProgramRun run;
  run.open_script("A:\\INST.SUP");
  {
    const Runtime::PromptWait waiting(run.runtime);
    run.runtime.exit_program(1);  // returns
  }
  EXPECT_EQ(ending_status([&] { run.runtime.exit_program(3); }), 3);
}

TEST(Program, ScriptDirectoryIsCutAfterTheLastSeparator) {
  struct Row {
    const char* path;
    const char* dir;
  };
  const Row rows[] = {{"A:\\DIR\\INST.SUP", "A:\\DIR\\"}, {"A:INST.SUP", "A:"}, {"INST.SUP", "INST.SUP"}};
  for (const auto& row : rows) {
    ProgramRun run;
    run.open_script(row.path);
    run.runtime.script_dir_of();
    EXPECT_EQ(run.runtime.work().script_directory.view(), row.dir);
  }
}

TEST(CriticalPrompt, RetryRepeatsTheWriteOnceTheDiskIsWritable) {
  ProgramRun run({.keys = "{Snap}{Unprotect A}r", .screen_dump = true});
  run.open_script("A:\\INST.SUP");
  auto created = run.machine.machine().files().create("A:\\NEW.TXT", 0);
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(std::filesystem::exists(run.machine.drive('A') / "NEW.TXT"));
  const auto dump = run.machine.screen_dump();
  EXPECT_NE(dump.find("│ ドライブ A: でエラーが発生しました。  (A)中止 (R)もう一度 ?  │"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find(" ┌──"), std::string::npos) << dump;
  // The rows are back as they were: blank.
  const auto chars = run.machine.machine().screen().character_plane();
  for (std::size_t i = 160 * 10; i < 160 * 13; i += 2) ASSERT_EQ(chars[i], 0x20) << i;
}

TEST(CriticalPrompt, AbortAndCtrlCEndTheProgramWithCodeOne) {
  for (const char* keys : {"xa", "{CtrlC}"}) {
    ProgramRun run({.keys = keys});
    run.open_script("A:\\INST.SUP");
    EXPECT_EQ(ending_status([&] { run.machine.machine().files().create("A:\\NEW.TXT", 0); }), 1) << keys;
    EXPECT_FALSE(std::filesystem::exists(run.machine.drive('A') / "NEW.TXT"));
    EXPECT_NE(run.machine.take_console().find(kScriptAborted), std::string::npos);
  }
}

TEST(CriticalPrompt, ErrorWithoutADriveShowsTheShorterLine) {
  ProgramRun run({.keys = "{Snap}r", .screen_dump = true});
  run.open_script("A:\\INST.SUP");
  const auto& handler = run.machine.machine().vectors().critical();
  ASSERT_TRUE(handler);
  EXPECT_EQ((*handler)(platform::CriticalError{0x8000, 2, 0}), platform::CriticalAction::retry);
  const auto dump = run.machine.screen_dump();
  EXPECT_NE(dump.find("│ エラーが発生しました。"), std::string::npos) << dump;
}

}  // namespace
}  // namespace frame

namespace frame {
namespace {

TEST(Program, ChildRunsWithTheUsersVectorAndKeysAndWhatItLeavesIsKept) {
  ProgramRun run;
  auto& machine = run.machine.machine();
  const auto users_handler =
      platform::make_handler([](const platform::CriticalError&) { return platform::CriticalAction::fail; });
  machine.vectors().set_critical(users_handler);
  const auto users_keys = machine.keyboard().assignments();
  run.open_script("A:\\INST.SUP");
  const auto ours = machine.vectors().critical();
  ASSERT_NE(ours, users_handler);

  const std::array<std::uint8_t, 16> child_up = {'U'};
  const int code = run.runtime.run_child([&] {
    EXPECT_EQ(machine.vectors().critical(), users_handler);
    EXPECT_EQ(machine.keyboard().assignments(), users_keys);
    machine.write_key_assignment(25, child_up);  // the child changes the user's up key
    return 7;
  });
  EXPECT_EQ(code, 7);
  EXPECT_NE(machine.vectors().critical(), users_handler);
  std::array<std::uint8_t, 16> now{};
  machine.read_key_assignment(25, now);
  EXPECT_EQ(now[0], kKeyUp);  // the program's own assignment is back in force
  EXPECT_EQ(ending_status([&] { run.runtime.exit_program(0); }), 0);
  machine.read_key_assignment(25, now);
  EXPECT_EQ(now[0], 'U');  // at exit the assignments the child left are put back
  EXPECT_EQ(machine.vectors().critical(), users_handler);
}

}  // namespace
}  // namespace frame

namespace frame {
namespace {

TEST(CriticalPrompt, ADriveWithoutAMediumIsRetriedOnceOneIsInserted) {
  ProgramRun run({.keys = "{Snap}{Swap A}r", .screen_dump = true});
  run.machine.dir().write("a/HERE.TXT", "x");
  run.open_script("A:\\INST.SUP");
  auto& files = run.machine.machine().files();
  ASSERT_TRUE(files.eject_medium('A'));
  EXPECT_TRUE(files.get_attributes("A:\\HERE.TXT").ok());
  EXPECT_NE(run.machine.screen_dump().find("ドライブ A: でエラーが発生しました。"), std::string::npos);
}

}  // namespace
}  // namespace frame

namespace frame {
namespace {

TEST(Program, TheFlushAtExitDoesNotAskTheKeyScriptForMore) {
  ProgramRun run({.keys = "x"});
  run.open_script("A:\\INST.SUP");
  EXPECT_EQ(run.runtime.console().key_wait(), 'x');
  EXPECT_EQ(run.runtime.console().key_poll(), 0);  // one empty poll, as a clrkey leaves it
  EXPECT_EQ(ending_status([&] { run.runtime.exit_program(3); }), 3);
}

}  // namespace
}  // namespace frame
