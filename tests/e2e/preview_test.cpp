// torva --preview on the sample installation: no drive changes, and the listing names exactly
// what a real run then changes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "support/image_tools.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

// Every entry of a tree with what a run could change about it.
std::map<std::string, std::string> tree_state(const fs::path& root) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    const auto perms = std::to_string(static_cast<int>(entry.status().permissions()));
    if (entry.is_directory()) {
      state[name] = "directory " + perms;
    } else {
      state[name] = "file " + perms + " " +
                    std::to_string(entry.last_write_time().time_since_epoch().count()) + " " +
                    read_file(entry.path());
    }
  }
  return state;
}

// The DOS names of the entries that differ between two states of drive C:.
std::set<std::string> changed_names(const std::map<std::string, std::string>& before,
                                    const std::map<std::string, std::string>& after) {
  std::set<std::string> names;
  auto dos = [](std::string name) {
    for (char& c : name)
      if (c == '/') c = '\\';
    return "C:\\" + name;
  };
  for (const auto& [name, state] : before) {
    const auto found = after.find(name);
    if (found == after.end() || (found->second != state && !state.starts_with("directory")))
      names.insert(dos(name));
  }
  for (const auto& [name, state] : after)
    if (!before.contains(name)) names.insert(dos(name));
  return names;
}

// The names on the listing's change lines (those before the diffs).
std::set<std::string> listed_names(const std::string& listing) {
  std::set<std::string> names;
  const auto start = listing.find("would have changed:\n");
  if (start == std::string::npos) return names;
  std::size_t at = start;
  while ((at = listing.find("\n  ", at)) != std::string::npos) {
    ++at;
    const auto end = listing.find('\n', at);
    const std::string line = listing.substr(at, end - at);
    for (std::size_t name = line.find("C:\\"); name != std::string::npos; name = line.find("C:\\", name + 1))
      names.insert(line.substr(name, line.find(' ', name) - name));
  }
  return names;
}

class Preview : public ::testing::Test {
 protected:
  Preview() {
    fs::copy(fs::path(EXAMPLES_DIR) / "disk", dir_ / "a", fs::copy_options::recursive);
    dir_.make_dir("c");
    dir_.write("c/CONFIG.SYS", "BUFFERS=10\r\n");
    dir_.write("c/KEEP/OLD.TXT", "untouched\r\n");
    dir_.make_dir("real");
    fs::copy(dir_ / "c", dir_ / "real/c", fs::copy_options::recursive);
    fs::last_write_time(dir_ / "real/c/CONFIG.SYS", fs::last_write_time(dir_ / "c/CONFIG.SYS"));
    fs::last_write_time(dir_ / "real/c/KEEP/OLD.TXT", fs::last_write_time(dir_ / "c/KEEP/OLD.TXT"));
  }

  test_support::RunResult torva(const std::string& c_path, std::vector<std::string> args) {
    const auto profile = dir_.write("machine-" + std::to_string(++runs_) + ".toml",
                                    "[drive.A]\nkind = \"floppy\"\npath = \"a\"\nread_only = true\n"
                                    "[drive.C]\nkind = \"fixed\"\npath = \"" +
                                        c_path + "\"\n");
    test_support::RunOptions options;
    options.program = TORVA_BINARY;
    options.args = std::move(args);
    options.env = {{"TORVA_MACHINE", profile.string()},
                   {"TORVA_KEYS", "{Enter}{Enter}{Enter}x"},
                   {"TORVA_CLOCK", "instant"}};
    options.cwd = dir_ / "a";
    return test_support::run_program(options);
  }

  TempDir dir_;
  int runs_ = 0;
};

TEST_F(Preview, ChangesNoDriveAndListsWhatARealRunChanges) {
  const auto a_before = tree_state(dir_ / "a");
  const auto c_before = tree_state(dir_ / "c");
  const auto preview = torva("c", {"--preview"});
  ASSERT_EQ(preview.status, 0) << preview.stderr_text << preview.stdout_text;
  EXPECT_EQ(tree_state(dir_ / "a"), a_before);
  EXPECT_EQ(tree_state(dir_ / "c"), c_before);

  const auto real = torva("real/c", {});
  ASSERT_EQ(real.status, 0) << real.stderr_text;
  const auto changed = changed_names(c_before, tree_state(dir_ / "real/c"));
  EXPECT_EQ(listed_names(preview.stdout_text), changed) << preview.stdout_text;
  EXPECT_TRUE(changed.contains("C:\\CONFIG.SYS"));
  EXPECT_TRUE(changed.contains("C:\\TORVA\\TORVA.IV"));

  const std::string& listing = preview.stdout_text;
  EXPECT_NE(listing.find("  replaced          C:\\CONFIG.SYS (12 -> 22 bytes)\n"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("  made directory    C:\\NOTEBOOK\n"), std::string::npos) << listing;
  // CONFIG.SYS as a unified diff, CR LF shown as line ends.
  EXPECT_NE(
      listing.find(
          "--- C:\\CONFIG.SYS (before)\n+++ C:\\CONFIG.SYS (after)\n@@ -1 +1,2 @@\n+FILES=20\n BUFFERS=10\n"),
      std::string::npos)
      << listing;
  EXPECT_NE(listing.find("+++ C:\\TORVA\\TORVA.IV (after)\n@@ -0,0 +1,"), std::string::npos) << listing;
  EXPECT_NE(listing.find("+.title = \"Notebook 1.0\";\n"), std::string::npos) << listing;
}

TEST_F(Preview, ExitStatusIsTheRunsAndARunThatChangesNothingSaysSo) {
  const auto result = torva("c", {"--preview", "NOSUCH.SUP"});
  EXPECT_EQ(result.status, 1) << result.stderr_text;
  EXPECT_NE(result.stdout_text.find(
                "Preview (exit status 1): no drive was changed. The run would have changed:\n  nothing\n"),
            std::string::npos)
      << result.stdout_text;
}

// The run's command line is DOS paths; a host path among the arguments is the DOS path of the
// same file, taken before the drives are copied.
TEST_F(Preview, AHostPathArgumentRunsTheScriptAtItsDosPath) {
  for (const std::string& argument : {std::string("../a/NOTEBOOK.SUP"), (dir_ / "a/NOTEBOOK.SUP").string()}) {
    SCOPED_TRACE(argument);
    const auto result = torva("c", {"--preview", argument});
    EXPECT_EQ(result.status, 0) << result.stderr_text;
    EXPECT_NE(result.stdout_text.find("  made directory    C:\\NOTEBOOK\n"), std::string::npos)
        << result.stdout_text;
  }
}

TEST_F(Preview, AHostPathOutsideEveryDriveOrMissingIsAHostError) {
  const auto outside = torva("c", {"--preview", dir_.path().string() + "/machine-1.toml"});
  EXPECT_EQ(outside.status, 2);
  EXPECT_NE(outside.stderr_text.find("machine-1.toml lies outside every drive of the machine"),
            std::string::npos)
      << outside.stderr_text;
  EXPECT_EQ(outside.stdout_text, "");
  const auto missing = torva("c", {"--preview", "./NOSUCH.SUP"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.stderr_text, "torva: ./NOSUCH.SUP: no such file or directory\n");
}

// ---------------------------------------------------------------------------------------
// The preview on image drives: it runs on copies of the writable images and lists the files
// changed inside them, in the form of the directory drives, read through their file systems.

// The names ("C:\DIR\FILE") whose entries differ between two states of an image's volume,
// directories only when they came or went.
std::set<std::string> changed_in_image(const std::map<std::string, std::string>& before,
                                       const std::map<std::string, std::string>& after) {
  std::set<std::string> names;
  for (const auto& [name, state] : before) {
    const auto found = after.find(name);
    if (found == after.end() || (found->second != state && !state.starts_with("dir")))
      names.insert("C:\\" + name);
  }
  for (const auto& [name, state] : after)
    if (!before.contains(name)) names.insert("C:\\" + name);
  return names;
}

class PreviewOnImages : public ::testing::Test {
 protected:
  PreviewOnImages() {
    fs::copy(fs::path(EXAMPLES_DIR) / "disk", dir_ / "a", fs::copy_options::recursive);
    test_support::make_image(dir_ / "a.hdm", "2hd", {dir_ / "a/NOTEBOOK.SUP", dir_ / "a/NOTEBOOK"});
    dir_.write("c/CONFIG.SYS", "BUFFERS=10\r\n");
    dir_.write("c/OLD.TXT", "renamed\r\n");
    dir_.write("c/GONE.TXT", "deleted\r\n");
    dir_.write("c/KEEP/KEPT.TXT", "untouched\r\n");
    dir_.make_dir("c/EMPTY");
    test_support::make_image(
        dir_ / "c.hdi", "10M",
        {dir_ / "c/CONFIG.SYS", dir_ / "c/OLD.TXT", dir_ / "c/GONE.TXT", dir_ / "c/KEEP", dir_ / "c/EMPTY"});
    fs::copy_file(dir_ / "c.hdi", dir_ / "real.hdi");
  }

  test_support::RunResult torva(const std::string& c_image, std::vector<std::string> args,
                                const std::string& keys) {
    const auto profile = dir_.write("machine-" + std::to_string(++runs_) + ".toml",
                                    "current_drive = \"A\"\n[drive.A]\nkind = \"floppy\"\nimage = \"a.hdm\"\n"
                                    "read_only = true\n[drive.C]\nkind = \"fixed\"\nimage = \"" +
                                        c_image + "\"\n");
    test_support::RunOptions options;
    options.program = TORVA_BINARY;
    options.args = std::move(args);
    options.env = {{"TORVA_MACHINE", profile.string()}, {"TORVA_KEYS", keys}, {"TORVA_CLOCK", "instant"}};
    options.cwd = dir_.path();
    return test_support::run_program(options);
  }

  TempDir dir_;
  int runs_ = 0;
};

TEST_F(PreviewOnImages, ChangesNoImageAndListsWhatARealRunChangesInside) {
  const std::string a_before = read_file(dir_ / "a.hdm");
  const std::string c_before = read_file(dir_ / "c.hdi");
  const auto preview = torva("c.hdi", {"--preview"}, "{Enter}{Enter}{Enter}x");
  ASSERT_EQ(preview.status, 0) << preview.stderr_text << preview.stdout_text;
  EXPECT_EQ(read_file(dir_ / "a.hdm"), a_before);
  EXPECT_EQ(read_file(dir_ / "c.hdi"), c_before);

  const auto real = torva("real.hdi", {}, "{Enter}{Enter}{Enter}x");
  ASSERT_EQ(real.status, 0) << real.stderr_text;
  const auto changed = changed_in_image(test_support::image_state(dir_ / "c.hdi"),
                                        test_support::image_state(dir_ / "real.hdi"));
  EXPECT_EQ(listed_names(preview.stdout_text), changed) << preview.stdout_text;
  EXPECT_TRUE(changed.contains("C:\\TORVA\\TORVA.IV"));

  const std::string& listing = preview.stdout_text;
  EXPECT_NE(listing.find("  replaced          C:\\CONFIG.SYS (12 -> 22 bytes)\n"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find("  made directory    C:\\NOTEBOOK\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("  created           C:\\NOTEBOOK\\NOTEBOOK.DAT (20 bytes)\n"), std::string::npos)
      << listing;
  EXPECT_NE(
      listing.find(
          "--- C:\\CONFIG.SYS (before)\n+++ C:\\CONFIG.SYS (after)\n@@ -1 +1,2 @@\n+FILES=20\n BUFFERS=10\n"),
      std::string::npos)
      << listing;
  EXPECT_NE(listing.find("+++ C:\\TORVA\\TORVA.IV (after)\n@@ -0,0 +1,"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("(image "), std::string::npos) << "a change shown as bytes: " << listing;
}

// Each kind of change a script can make inside an image, one line each, as for a directory.
TEST_F(PreviewOnImages, ListsRenamesDeletionsAttributesAndDirectories) {
  dir_.write(
      "a/INST.SUP",
      ".title = \"Changes\"\n.sname = \"CHANGES\"\n.maker = \"M\"\n.usedir = \"\\\\APP\"\n"
      ".mount = \"NULL\"\nrename(\"C:\\\\OLD.TXT\", \"C:\\\\NEW.TXT\");\ndelete(\"C:\\\\GONE.TXT\");\n"
      "chgatr(\"C:\\\\KEEP\\\\KEPT.TXT\", \"+o\");\nrmdir(\"C:\\\\EMPTY\");\nmkdir(\"C:\\\\MADE\");\n");
  fs::remove(dir_ / "a.hdm");
  test_support::make_image(dir_ / "a.hdm", "2hd", {dir_ / "a/INST.SUP"});
  const auto preview = torva("c.hdi", {"--preview", "INST"}, "");
  ASSERT_EQ(preview.status, 0) << preview.stderr_text << preview.stdout_text;
  EXPECT_EQ(preview.stdout_text.substr(preview.stdout_text.find("Preview (exit status 0)")),
            "Preview (exit status 0): no drive was changed. The run would have changed:\n"
            "  removed directory C:\\EMPTY\n"
            "  attributes        C:\\KEEP\\KEPT.TXT (none -> R)\n"
            "  made directory    C:\\MADE\n"
            "  renamed           C:\\OLD.TXT to C:\\NEW.TXT\n"
            "  deleted           C:\\GONE.TXT\n");
}

}  // namespace
