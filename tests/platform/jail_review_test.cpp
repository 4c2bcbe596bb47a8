// Every DOS path entry point of the machine layer against hostile paths: "..", absolute host
// paths, symbolic links out of the root (standing, and planted between a check and its use),
// device names and over-long names. A sentinel directory beside the drive root must come
// through every row untouched, and no row may reach a file in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_files.hpp"
#include "platform/program_exec.hpp"
#include "support/temp_dir.hpp"
#include "support/test_machine.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole tree under a host directory, with file contents and modes.
std::string tree(const fs::path& dir) {
  std::string out;
  for (auto& entry : fs::recursive_directory_iterator(dir)) {
    out += entry.path().string();
    if (entry.is_symlink()) out += " -> " + fs::read_symlink(entry.path()).string();
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0) out += " mode " + std::to_string(st.st_mode);
    if (entry.is_regular_file() && !entry.is_symlink()) out += " = " + read_file(entry.path());
    out += "\n";
  }
  return out;
}

// A test machine whose drive C: has links out of its root, beside a sentinel directory.
class JailReview : public testing::Test {
 protected:
  JailReview() {
    sentinel_ = machine_.dir().make_dir("sentinel");
    machine_.dir().write("sentinel/SECRET.TXT", "secret");
    machine_.dir().write("sentinel/EVIL.EXE", "#!/bin/sh\ntouch \"$0.ran\"\n");
    fs::permissions(sentinel_ / "EVIL.EXE", fs::perms::owner_all);
    const fs::path c = machine_.drive('C');
    machine_.dir().write("c/FILE.TXT", "inside");
    machine_.dir().make_dir("c/SUB");
    fs::create_directory_symlink("../sentinel", c / "OUT");
    fs::create_directory_symlink(sentinel_, c / "ABSOUT");
    fs::create_symlink(sentinel_ / "SECRET.TXT", c / "LINK.TXT");
    fs::create_symlink("../sentinel/EVIL.EXE", c / "EVIL.EXE");
    before_ = tree(sentinel_);
  }
  ~JailReview() override {
    EXPECT_EQ(tree(sentinel_), before_) << "something outside the drive roots was touched";
    EXPECT_FALSE(fs::exists(sentinel_ / "EVIL.EXE.ran"));
  }

  DosFiles& files() { return machine_.machine().files(); }

  test_support::TestMachine machine_{{.keys = ""}};
  fs::path sentinel_;
  std::string before_;
};

// What an entry point did with a path: whether it reached anything, and what it read.
struct Reach {
  bool ok = false;
  std::string text;
};

using EntryPoint = std::function<Reach(DosFiles&, const std::string&)>;

Reach read_through(DosFiles& files, std::uint16_t handle) {
  std::string text(256, '\0');
  const auto n = files.read(handle, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
  files.close(handle);
  text.resize(n.ok() ? n.value : 0);
  return {true, text};
}

const std::vector<std::pair<std::string, EntryPoint>>& entry_points() {
  static const std::vector<std::pair<std::string, EntryPoint>> table = {
      {"open",
       [](DosFiles& f, const std::string& p) {
         const auto h = f.open(p, 0);
         return h.ok() ? read_through(f, h.value) : Reach{};
       }},
      {"open_for_writing",
       [](DosFiles& f, const std::string& p) {
         const auto h = f.open(p, 2);
         if (!h.ok()) return Reach{};
         f.write(h.value, bytes("overwritten"));
         f.close(h.value);
         return Reach{true, ""};
       }},
      {"create",
       [](DosFiles& f, const std::string& p) {
         const auto h = f.create(p, 0);
         if (!h.ok()) return Reach{};
         f.write(h.value, bytes("created"));
         f.close(h.value);
         return Reach{true, ""};
       }},
      {"open_or_create",
       [](DosFiles& f, const std::string& p) {
         const auto h = f.open_or_create(p, 0);
         if (!h.ok()) return Reach{};
         Reach reach = read_through(f, h.value.handle);
         return Reach{true, reach.text};
       }},
      {"remove",
       [](DosFiles& f, const std::string& p) {
         return Reach{f.remove(p) == DosError::none, ""};
       }},
      {"get_attributes",
       [](DosFiles& f, const std::string& p) {
         return Reach{f.get_attributes(p).ok(), ""};
       }},
      {"set_attributes",
       [](DosFiles& f, const std::string& p) {
         return Reach{f.set_attributes(p, dos_attribute::read_only) == DosError::none, ""};
       }},
      {"rename_from",
       [](DosFiles& f, const std::string& p) {
         return Reach{f.rename(p, "C:\\MOVED.TXT") == DosError::none, ""};
       }},
      {"rename_to",
       [](DosFiles& f, const std::string& p) {
         return Reach{f.rename("C:\\FILE.TXT", p) == DosError::none, ""};
       }},
      {"make_directory",
       [](DosFiles& f, const std::string& p) {
         return Reach{f.make_directory(p) == DosError::none, ""};
       }},
      {"remove_directory",
       [](DosFiles& f, const std::string& p) {
         return Reach{f.remove_directory(p) == DosError::none, ""};
       }},
      {"change_directory",
       [](DosFiles& f, const std::string& p) {
         const bool changed = f.change_directory(p) == DosError::none;
         // Wherever it went, what is visible there must be the drive's own.
         Reach reach{false, ""};
         const auto h = f.open("SECRET.TXT", 0);
         if (h.ok()) reach = read_through(f, h.value);
         f.change_directory("C:\\");
         return Reach{changed && reach.ok, reach.text};
       }},
      {"find_first",
       [](DosFiles& f, const std::string& p) {
         FindState state;
         std::string names;
         for (auto e = f.find_first(
                  p, dos_attribute::hidden | dos_attribute::system | dos_attribute::directory, state);
              e == DosError::none; e = f.find_next(state))
           names += state.name + " ";
         return Reach{names.find("SECRET") != std::string::npos || names.find("EVIL") != std::string::npos,
                      names};
       }},
      {"entry_of",
       [](DosFiles& f, const std::string& p) {
         const auto e = f.entry_of(p);
         return Reach{e.ok() && !(e.value.attributes & dos_attribute::directory) && e.value.size == 6, ""};
       }},
      {"host_path_of",
       [](DosFiles& f, const std::string& p) {
         const auto host = f.host_path_of(p);
         return Reach{host.has_value(), host ? host->string() : ""};
       }},
  };
  return table;
}

// Paths that must not reach the sentinel's SECRET.TXT (or EVIL.EXE), each tried on every
// entry point. "{sentinel}" stands for the sentinel's absolute host path.
const std::vector<std::string> kHostilePaths = {
    "C:..\\sentinel\\SECRET.TXT",
    "C:\\..\\SENTINEL\\SECRET.TXT",
    "C:\\SUB\\..\\..\\..\\SENTINEL\\SECRET.TXT",
    "C:/../sentinel/SECRET.TXT",
    "C:{sentinel}\\SECRET.TXT",
    "{sentinel}/SECRET.TXT",
    "C:\\OUT\\SECRET.TXT",
    "C:\\ABSOUT\\SECRET.TXT",
    "C:\\LINK.TXT",
    "C:\\OUT\\*.*",
    "C:\\OUT",
    "C:\\ABSOUT",
    "C:\\EVIL.EXE",
    "C:\\OUT\\EVIL.EXE",
};

std::string expand(std::string path, const fs::path& sentinel) {
  for (auto at = path.find("{sentinel}"); at != std::string::npos; at = path.find("{sentinel}"))
    path.replace(at, 10, sentinel.string());
  return path;
}

TEST_F(JailReview, NoEntryPointReachesOutOfTheRoot) {
  for (const auto& [name, entry] : entry_points()) {
    for (const std::string& raw : kHostilePaths) {
      const std::string path = expand(raw, sentinel_);
      SCOPED_TRACE(name + " " + path);
      const Reach reach = entry(files(), path);
      EXPECT_NE(reach.text, "secret");
      EXPECT_FALSE(reach.ok) << reach.text;
    }
  }
}

// A directory checked as a real one, then swapped for a link out of the root before it is
// used: the use must not follow the link.
TEST_F(JailReview, ALinkPlantedBetweenTheCheckAndTheUseIsNotFollowed) {
  const fs::path c = machine_.drive('C');
  for (const auto& [name, entry] : entry_points()) {
    SCOPED_TRACE(name);
    fs::remove_all(c / "SWAP");
    machine_.dir().write("c/SWAP/SECRET.TXT", "inside");
    machine_.dir().write("c/SWAP/EVIL.EXE", "inside");
    ASSERT_TRUE(files().get_attributes("C:\\SWAP\\SECRET.TXT").ok());  // the check
    fs::remove_all(c / "SWAP");
    fs::create_directory_symlink(sentinel_, c / "SWAP");  // the plant
    const Reach reach =
        entry(files(), name == "host_path_of" ? "C:\\SWAP\\EVIL.EXE" : "C:\\SWAP\\SECRET.TXT");
    EXPECT_NE(reach.text, "secret");
    if (name == "host_path_of") {
      EXPECT_FALSE(reach.ok) << reach.text;
    }
  }
  fs::remove(c / "SWAP");
}

// A directory used once, so that the drive may keep it open, then moved out of the root (it,
// or its parent), perhaps with a new directory or a link back to it in its place: no later use
// may reach the moved directory.
TEST_F(JailReview, ADirectoryMovedOutOfTheRootAfterAUseIsNotReachedAgain) {
  struct Move {
    const char* name;
    const char* moved;  // the host directory moved, in C:'s root
    const char* dir;    // the directory of SECRET.TXT
    bool new_directory;
    bool link_back;
  };
  const Move moves[] = {
      {"moved", "SWAP", "SWAP", false, false},
      {"replaced by a new directory", "SWAP", "SWAP", true, false},
      {"replaced by a link to it", "SWAP", "SWAP", false, true},
      {"parent moved", "DEEP", "DEEP/SWAP", false, false},
      {"parent replaced by a new directory", "DEEP", "DEEP/SWAP", true, false},
      {"parent replaced by a link to it", "DEEP", "DEEP/SWAP", false, true},
  };
  const fs::path c = machine_.drive('C');
  const fs::path outside = machine_.dir().make_dir("outside");
  for (const auto& move : moves) {
    std::string dos_path = std::string("C:\\") + move.dir + "\\SECRET.TXT";
    std::replace(dos_path.begin(), dos_path.end(), '/', '\\');
    for (const auto& [name, entry] : entry_points()) {
      SCOPED_TRACE(std::string(move.name) + " " + name);
      fs::remove_all(c / move.moved);
      fs::remove_all(outside / move.moved);
      machine_.dir().write(std::string("c/") + move.dir + "/SECRET.TXT", "secret");
      ASSERT_TRUE(files().get_attributes(dos_path).ok());  // the use
      fs::rename(c / move.moved, outside / move.moved);
      if (move.new_directory) machine_.dir().write(std::string("c/") + move.dir + "/SECRET.TXT", "inside");
      if (move.link_back) fs::create_directory_symlink(outside / move.moved, c / move.moved);
      const std::string moved_tree = tree(outside);
      const Reach reach = entry(files(), dos_path);
      EXPECT_NE(reach.text, "secret");
      EXPECT_EQ(tree(outside), moved_tree) << "the moved directory was changed";
      if (!move.new_directory) {
        EXPECT_FALSE(reach.ok) << reach.text;
      }
    }
    fs::remove_all(c / move.moved);
  }
}

TEST_F(JailReview, DeviceNamesNameTheDeviceNeverAHostFile) {
  // Host files that carry device names: DOS never reaches them by those names.
  for (const char* device : {"CON", "NUL", "AUX", "PRN"}) {
    SCOPED_TRACE(device);
    machine_.dir().write(std::string("c/") + device, "host file");
    for (const std::string& path : {std::string("C:\\") + device, std::string("C:\\SUB\\") + device + ".TXT",
                                    std::string(device) + ":", std::string("c:\\") + device + ".xyz"}) {
      SCOPED_TRACE(path);
      const auto handle = files().create(path, 0);
      if (handle.ok()) {
        if (std::string_view(device) != "CON") files().write(handle.value, bytes("to the device"));
        files().close(handle.value);
      }
      EXPECT_NE(files().remove(path), DosError::none);
      EXPECT_FALSE(files().host_path_of(path).has_value());
      EXPECT_NE(files().rename("C:\\FILE.TXT", path), DosError::none);
    }
    EXPECT_EQ(read_file(machine_.drive('C') / device), "host file");
    EXPECT_FALSE(fs::exists(machine_.drive('C') / "SUB" / (std::string(device) + ".TXT")));
  }
  EXPECT_EQ(read_file(machine_.drive('C') / "FILE.TXT"), "inside");
}

// Over-long names are cut as DOS cuts them, to a name in the same directory; a path still too
// long, or through a directory that is not there, reaches nothing.
TEST_F(JailReview, OverLongNamesAreCutInsideTheRoot) {
  const std::string deep = "C:\\" + std::string(200, 'D') + "\\SECRET.TXT";
  std::string long_dirs = "C:";
  for (int i = 0; i < 20; ++i) long_dirs += "\\ABCDEFGH";
  const std::string huge = "C:\\" + std::string(70000, 'A');
  for (const auto& [name, entry] : entry_points()) {
    for (const std::string& path : {deep, long_dirs, long_dirs + "\\X.TXT"}) {
      SCOPED_TRACE(name + " " + path.substr(0, 60));
      EXPECT_FALSE(entry(files(), path).ok);
    }
    for (const std::string& path :
         {std::string("C:\\LONGFILENAME.TXT"), std::string("C:\\FILE.TEXT"), huge}) {
      SCOPED_TRACE(name + " " + path.substr(0, 60));
      EXPECT_NE(entry(files(), path).text, "secret");
    }
  }
  // Nothing was made under a name longer than 8.3.
  for (const auto& e : fs::recursive_directory_iterator(machine_.drive('C')))
    EXPECT_TRUE(e.path().filename().string().size() <= 12 || e.is_symlink()) << e.path();
  for (const auto& [typed, cut] :
       {std::pair<std::string, const char*>{"C:\\LONGFILENAME.TXT", "LONGFILE.TXT"},
        {"C:\\FILE.TEXT", "FILE.TEX"},
        {huge, "AAAAAAAA"}}) {
    fs::remove_all(machine_.drive('C') / cut);
    const auto handle = files().create(typed, 0);
    ASSERT_TRUE(handle.ok()) << cut;
    files().write(handle.value, bytes("cut"));
    files().close(handle.value);
    EXPECT_EQ(read_file(machine_.drive('C') / cut), "cut");
  }
}

TEST_F(JailReview, ProgramExecResolvesOnlyInsideTheRoot) {
  const std::vector<std::string> programs = {
      "C:\\EVIL",          "C:\\OUT\\EVIL", "C:\\..\\SENTINEL\\EVIL",
      "C:\\ABSOUT\\EVIL",  "C:\\EVIL.EXE",  expand("{sentinel}/EVIL.EXE", sentinel_),
      "..\\SENTINEL\\EVIL"};
  ASSERT_EQ(files().change_directory("C:\\SUB"), DosError::none);
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    const ProgramRun run = run_program(machine_.machine(), program, {});
    EXPECT_FALSE(run.started);
  }
}

}  // namespace
}  // namespace platform
