// Running DOS programs on the machine, and the machine state a child of this machine layer
// takes over and gives back.
#include "platform/program_exec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <optional>
#include <string>

#include "platform/dos_files.hpp"
#include "platform/keyboard.hpp"
#include "platform/text_screen.hpp"
#include "support/test_machine.hpp"

namespace platform {
namespace {

using test_support::read_file;
using test_support::TestMachine;

class ProgramExec : public ::testing::Test {
 protected:
  std::filesystem::path record(std::string_view name) { return machine.dir() / name; }
  // A host script in drive C: that records its arguments and directory, and exits with code.
  void script(std::string_view relative, int code) {
    const auto file =
        machine.dir().write("c/" + std::string(relative),
                            "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record("args").string() + "'\npwd > '" +
                                record("cwd").string() + "'\nexit " + std::to_string(code) + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  }
  Machine& m() { return machine.machine(); }

  TestMachine machine{{.profile_toml = "[env]\nCOMSPEC = \"C:\\\\SHELL.EXE\"\n[exec]\nrunner = \"sh\"\n"}};
};

TEST_F(ProgramExec, HostProgramGetsItsArgumentsInUtf8AndRunsInTheCurrentDosDirectory) {
  script("BIN/TOOL.EXE", 300 % 256);
  ASSERT_EQ(m().files().make_directory("C:\\WORK"), DosError::none);
  m().files().select_drive(2);
  ASSERT_EQ(m().files().change_directory("C:\\WORK"), DosError::none);
  const ProgramRun run = run_program(m(), "c:\\bin\\tool.exe", {"/a", "\x82\xa0", "x;y"});
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.return_word, 300 % 256);  // a normal end: the high byte is 0
  EXPECT_EQ(read_file(record("args")), "/a|\xe3\x81\x82|x;y|");
  const std::string cwd = read_file(record("cwd"));
  EXPECT_EQ(std::filesystem::canonical(cwd.substr(0, cwd.size() - 1)),
            std::filesystem::canonical(machine.drive('c') / "WORK"));
}

TEST_F(ProgramExec, BatchFilesGoThroughComspecAndTargetProgramsThroughTheRunner) {
  script("SHELL.EXE", 4);
  machine.dir().write("c/JOB.BAT", "echo\r\n");
  ProgramRun run = run_program(m(), "C:\\JOB.BAT", {"one", "two"});
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.return_word, 4);
  EXPECT_EQ(read_file(record("args")), "/c|C:\\JOB.BAT|one|two|");

  // The runner "sh" gets the host file and the arguments; this "MZ" file is also a shell script.
  machine.dir().write("c/OLD.EXE",
                      "MZ=1\nprintf '%s|' \"$@\" > '" + record("runner").string() + "'\nexit 9\n");
  run = run_program(m(), "C:\\OLD.EXE", {"p"});
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.return_word, 9);
  EXPECT_EQ(read_file(record("runner")), "p|");
}

TEST(ProgramExecRefusals, WhatCannotBeRunIsNotStarted) {
  TestMachine machine({.profile_toml = "[env]\nCOMSPEC = \"C:\\\\LOOP.BAT\"\n"});
  auto& m = machine.machine();
  const auto outside = machine.dir().write("outside.sh", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(outside, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  std::filesystem::create_symlink(outside, machine.drive('c') / "LINK.EXE");
  machine.dir().write("c/OLD.EXE", std::string("MZ\x90\x00", 4));
  machine.dir().write("c/TINY.COM", "\xb4\x4c\xcd\x21");
  machine.dir().write("c/TEXT.EXE", "plain text");
  machine.dir().write("c/JOB.BAT", "echo\r\n");
  machine.dir().write("c/LOOP.BAT", "echo\r\n");
  machine.dir().make_dir("c/DIR.EXE");
  for (const char* path : {"C:\\MISSING.EXE", "C:\\LINK.EXE", "C:\\OLD.EXE", "C:\\TINY.COM", "C:\\TEXT.EXE",
                           "C:\\JOB.BAT", "C:\\DIR.EXE", "Q:\\X.EXE", "CON", "C:\\..\\..\\outside.sh"}) {
    const ProgramRun run = run_program(m, path, {});
    EXPECT_FALSE(run.started) << path;
  }
  // An argument without a host form is not passed on.
  const auto inside = machine.dir().write("c/OK.EXE", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(inside, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  EXPECT_TRUE(run_program(m, "C:\\OK.EXE", {"a"}).started);
  EXPECT_FALSE(run_program(m, "C:\\OK.EXE", {"\x82"}).started);
}

// A file that holds the running program's own DOS file, under any name, runs the running
// program's host executable, handed the machine; any other file is what its bytes make it.
TEST(ProgramExecOwnFile, ACopyOfTheProgramsDosFileRunsTheProgramOnThisMachine) {
  static constexpr std::uint8_t kOwn[] = {'M', 'Z', 0x01, 0x00, '$'};
  const std::string own(std::begin(kOwn), std::end(kOwn));
  struct Row {
    const char* name;
    const char* path;
    std::optional<std::string> contents;  // of the host file behind path; none: the shown file
    bool runs_the_program;
  };
  const Row rows[] = {
      {"TheShownFile", "A:\\TORVA.EXE", std::nullopt, true},
      {"ACopyUnderAnotherName", "C:\\TOOLS\\SETUP.EXE", own, true},
      {"OneByteChanged", "C:\\TOOLS\\SETUP.EXE", std::string("MZ\x01\x01$"), false},
      {"OneByteMore", "C:\\TOOLS\\SETUP.EXE", own + "$", false},
      {"OneByteLess", "C:\\TOOLS\\SETUP.EXE", own.substr(0, own.size() - 1), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestMachine machine({.program_dos_file = BuiltInFile{kOwn, {}}});
    const auto record = machine.dir() / "record";
    const auto program =
        machine.dir().write("program.bin", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.string() +
                                               "'\n[ -n \"$TORVA_MACHINE_STATE\" ] && echo handed-over >> '" +
                                               record.string() + "'\nexit 5\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    if (row.contents) machine.dir().write("c/TOOLS/SETUP.EXE", *row.contents);

    const ProgramRun run = run_program(machine.machine(), row.path, {"CHILD.SUP", "\x82\xa0"});
    EXPECT_EQ(run.started, row.runs_the_program);
    if (!row.runs_the_program) {
      EXPECT_FALSE(std::filesystem::exists(record));
      continue;
    }
    EXPECT_EQ(run.return_word, 5);
    EXPECT_EQ(read_file(record), "CHILD.SUP|\xe3\x81\x82|handed-over\n");
  }
}

// A child machine as a child program of this machine layer builds it from its environment.
std::unique_ptr<Machine> child_of(TestMachine& parent, const std::filesystem::path& state,
                                  const std::filesystem::path& dump) {
  const std::string toml =
      "\n[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n[drive.C]\nkind = \"fixed\"\npath = "
      "\"c\"\n";
  auto profile = parse_profile(toml, parent.dir() / "machine.toml", parent.dir().path());
  MachineSettings settings;
  settings.key_script = "";
  settings.clock = Bios::ClockMode::instant;
  settings.use_terminal = false;
  settings.input_fd = -1;
  settings.output_fd = -1;
  settings.host_cwd = parent.dir().path();
  settings.program_host_file = parent.dir() / "program.bin";
  settings.screen_dump = dump;
  settings.inherited_state = state;
  return std::make_unique<Machine>(std::move(profile), std::move(settings));
}

TEST(MachineState, ChildContinuesOnTheParentsMachineAndHandsItBack) {
  TestMachine parent;
  auto& p = parent.machine();
  p.write_console("\x1b[2Jparent \x82\xa0\x1b[5;10H");
  ASSERT_EQ(p.files().make_directory("C:\\WORK"), DosError::none);
  ASSERT_EQ(p.files().change_directory("C:\\WORK"), DosError::none);
  p.files().select_drive(2);
  std::array<std::uint8_t, 16> up{'u', 'p'};
  p.write_key_assignment(25, up);
  ASSERT_TRUE(p.files().eject_medium('A'));

  const auto state = parent.dir() / "state";
  const auto dump = parent.dir() / "dump.json";
  p.save_state(state);
  auto child = child_of(parent, state, dump);
  auto& c = *child;
  EXPECT_TRUE(std::equal(p.screen().character_plane().begin(), p.screen().character_plane().end(),
                         std::as_const(c.screen()).character_plane().begin()));
  EXPECT_EQ(c.screen().cursor(), (Cursor{9, 4, true}));
  EXPECT_EQ(c.files().current_drive(), 2);
  EXPECT_EQ(c.files().current_directory(3).value, "WORK");
  std::array<std::uint8_t, 16> key{};
  c.read_key_assignment(25, key);
  EXPECT_EQ(key, up);
  EXPECT_FALSE(c.files().removable_state('A')->inserted);

  // What the child changes stays changed.
  c.write_console("child");
  ASSERT_EQ(c.files().change_directory("C:\\"), DosError::none);
  c.files().select_drive(0);
  ASSERT_TRUE(c.files().swap_medium('A'));
  std::array<std::uint8_t, 16> down{'d'};
  c.write_key_assignment(28, down);
  c.finish();
  child.reset();
  // A child adds no final snapshot of its own.
  EXPECT_EQ(read_file(dump), "");

  ASSERT_TRUE(p.adopt_state(state));
  EXPECT_EQ(p.screen().code_at(9, 4), one_byte_code('c'));
  EXPECT_EQ(p.screen().code_at(0, 0), one_byte_code('p'));
  EXPECT_EQ(p.screen().cursor(), (Cursor{14, 4, true}));
  EXPECT_EQ(p.files().current_drive(), 0);
  EXPECT_EQ(p.files().current_directory(3).value, "");
  EXPECT_TRUE(p.files().removable_state('A')->inserted);
  p.read_key_assignment(28, key);
  EXPECT_EQ(key, down);
  p.read_key_assignment(25, key);
  EXPECT_EQ(key, up);
}

TEST(MachineState, AStateWithoutItsEndChangesNothing) {
  TestMachine machine;
  auto& m = machine.machine();
  const auto state = machine.dir() / "state";
  m.save_state(state);
  std::string text = read_file(state);
  machine.dir().write("state", text.substr(0, text.rfind("end")));
  m.write_console("kept");
  m.files().select_drive(2);
  EXPECT_FALSE(m.adopt_state(state));
  EXPECT_EQ(m.files().current_drive(), 2);
  EXPECT_EQ(m.screen().code_at(0, 0), one_byte_code('k'));
  machine.dir().write("state", "not a state\n");
  EXPECT_FALSE(m.adopt_state(state));
  EXPECT_FALSE(m.adopt_state(machine.dir() / "missing"));
}

}  // namespace
}  // namespace platform
