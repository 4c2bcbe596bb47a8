// The real diskdup binary on fixture machines whose drives are FAT images made with mkfs.fat
// and filled with mcopy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;

const char* const k2hdOptions = "-S 1024 -s 1 -R 1 -f 2 -r 192 -M 0xFE -g 2/8";
const char* const k144Options = "-S 512 -s 1 -R 1 -f 2 -r 224 -M 0xF0 -g 2/18";

class DiskdupCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(DISKDUP_BINARY).empty()) GTEST_SKIP() << "diskdup is not built";
  }

  void shell(const std::string& command) {
    ASSERT_EQ(
        std::system(
            ("cd " + dir_.path().string() + " && MTOOLS_NO_VFAT=1 " + command + " >/dev/null 2>&1").c_str()),
        0)
        << command;
  }
  // An image formatted as the options say; with files, the source disk of the tests.
  void make_disk(const std::string& name, const char* options = k2hdOptions, int kb = 1232,
                 bool files = false) {
    shell("rm -f " + name + " && mkfs.fat -C -a -F 12 " + std::string(options) + " --invariant " + name +
          " " + std::to_string(kb));
    if (!files) return;
    dir_.write("README.TXT", "read me\r\n");
    dir_.write("DATA.BIN", std::string(70000, 'd'));
    shell("mcopy -i " + name + " README.TXT DATA.BIN ::/ && mmd -i " + name + " ::/SUB && mcopy -i " + name +
          " README.TXT ::/SUB/COPY.TXT && mlabel -i " + name + " ::SOURCE");
  }
  void profile(const std::string& drives) { dir_.write("machine.toml", drives); }
  std::string two_drives(const std::string& a_extra = "", const std::string& b_extra = "") {
    return "[drive.A]\nkind = \"floppy\"\nimage = \"src.hdm\"\n" + a_extra +
           "[drive.B]\nkind = \"floppy\"\nimage = \"dst.hdm\"\n" + b_extra;
  }

  RunResult run(std::vector<std::string> args, std::string keys = "") {
    test_support::RunOptions options;
    options.program = DISKDUP_BINARY;
    options.args = std::move(args);
    options.env = {{"TORVA_MACHINE", (dir_ / "machine.toml").string()},
                   {"TORVA_CONSOLE_LOG", (dir_ / "console.log").string()},
                   {"TORVA_SCREEN_DUMP", (dir_ / "screen.json").string()},
                   {"TORVA_KEYS", keys},
                   {"TORVA_CLOCK", "instant"}};
    options.cwd = dir_.path();
    return test_support::run_program(options);
  }
  std::string console_log() const { return read_file(dir_ / "console.log"); }
  bool shown(std::string_view utf8_text) const {
    return read_file(dir_ / "screen.json").find(utf8_text) != std::string::npos;
  }
  bool same_images(const std::string& a, const std::string& b) const {
    return read_file(dir_ / a) == read_file(dir_ / b);
  }

  TempDir dir_;
};

TEST_F(DiskdupCli, CopiesAndVerifiesAWholeDisk) {
  make_disk("src.hdm", k2hdOptions, 1232, true);
  make_disk("dst.hdm");
  profile(two_drives());
  const auto result = run({"A:", "B:"}, "xn");
  EXPECT_EQ(result.status, 0) << result.stderr_text;
  EXPECT_TRUE(same_images("src.hdm", "dst.hdm"));
  EXPECT_TRUE(shown("コピーを終了しました"));
  EXPECT_TRUE(shown("1261568  1261568"));  // total size and bytes done, under their headings
  shell("mdir -i dst.hdm ::/SUB | grep -q COPY");
}

// The source made with mkfs.fat and mcopy, turned into a .d88 by torva-img; the destination a
// blank that torva-img creates. The same-format rule looks at the volumes, not the containers.
TEST_F(DiskdupCli, CopiesAndVerifiesAD88OntoEitherFormatAndReportsTheFormats) {
  struct Row {
    const char* name;
    const char* destination;
    const char* destination_format;
  };
  for (const Row& row : {Row{"d88_to_d88", "dst.d88", "d88"}, Row{"d88_to_raw", "dst.hdm", "raw"}}) {
    SCOPED_TRACE(row.name);
    make_disk("src.hdm", k2hdOptions, 1232, true);
    shell(std::string("rm -f src.d88 ") + row.destination);
    shell(std::string(TORVA_IMG_BINARY) + " convert src.hdm src.d88");
    shell(std::string(TORVA_IMG_BINARY) + " create " + row.destination + " 2hd");
    profile(std::string("[drive.A]\nkind = \"floppy\"\nimage = \"src.d88\"\n") +
            "[drive.B]\nkind = \"floppy\"\nimage = \"" + row.destination + "\"\n");
    const auto result = run({"--report=" + (dir_ / "report.txt").string(), "A:", "B:"}, "xn");
    ASSERT_EQ(result.status, 0) << result.stderr_text;
    EXPECT_TRUE(
        same_images(row.destination, std::string(row.destination) == "dst.d88" ? "src.d88" : "src.hdm"));
    const std::string report = read_file(dir_ / "report.txt");
    EXPECT_NE(report.find("Source A: floppy, image " + (dir_ / "src.d88").string() + " (d88)\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Destination B: floppy, image " + (dir_ / row.destination).string() + " (" +
                          row.destination_format + ")\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Result: 0, finished\n"), std::string::npos) << report;
    shell(std::string(TORVA_IMG_BINARY) + " convert -f " + row.destination + " back.hdm");
    shell("cmp back.hdm src.hdm");
  }
}

TEST_F(DiskdupCli, SingleDriveCopyAsksForTheDisksInTurn) {
  make_disk("src.hdm", k2hdOptions, 1232, true);
  make_disk("dst.hdm");
  profile("memory_kb = 128\n[drive.A]\nkind = \"floppy\"\nmedia = [\"src.hdm\", \"dst.hdm\"]\n");
  // 128 KB leave a buffer of 40 KB, 20 sectors a pass with verification: 62 passes, each a
  // request for the source and one for the destination disk.
  std::string keys = "x{Swap A}x";
  for (int pass = 0; pass < 62; ++pass) keys += "{Swap A}x{Swap A}x";
  const auto result = run({"A:", "A:", "/P"}, keys + "n");
  EXPECT_EQ(result.status, 0) << result.stderr_text << console_log().substr(0, 2000);
  EXPECT_TRUE(same_images("src.hdm", "dst.hdm"));
  const std::string log = console_log();
  // "送り側ディスクをドライブ A: に挿入してください" then "受け側..." in every pass.
  const std::string source = "\x91\x97\x82\xe8\x91\xa4\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xf0";
  const std::string destination = "\x8e\xf3\x82\xaf\x91\xa4\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xf0";
  std::size_t at = log.find("\x1b[>5h");
  for (int pass = 0; pass < 62; ++pass) {
    at = log.find("\n\x1b[m" + source, at);
    ASSERT_NE(at, std::string::npos) << pass;
    at = log.find("\n\x1b[m" + destination, at);
    ASSERT_NE(at, std::string::npos) << pass;
  }
  EXPECT_EQ(log.find("\n\x1b[m" + source, at), std::string::npos);
}

TEST_F(DiskdupCli, BadSectorIsRetriedIgnoredOrStopped) {
  make_disk("src.hdm", k2hdOptions, 1232, true);
  make_disk("dst.hdm");
  profile(two_drives("bad_sectors = [15]\n"));
  // x: a key that is no answer rings the bell; r retries, i goes on; then the verify finds
  // sector 15 of the copy unlike the buffer's: n goes on.
  auto result = run({"A:", "B:"},
                    "xxrin"
                    "n");
  EXPECT_EQ(result.status, 0) << result.stderr_text;
  const std::string log = console_log();
  // "[ドライブ A: セクタ 15 読込み中] データエラーです."
  EXPECT_NE(
      log.find(
          "[\x83\x68\x83\x89\x83\x43\x83\x75 A: \x83\x5a\x83\x4e\x83\x5e 15 \x93\xc7\x8d\x9e\x82\xdd\x92\x86]"
          " \x83\x66\x81\x5b\x83\x5e\x83\x47\x83\x89\x81\x5b\x82\xc5\x82\xb7.\r\n"),
      std::string::npos);
  EXPECT_NE(log.find("\x07"), std::string::npos);
  EXPECT_NE(log.find("r ... \x8d\xc4\x8e\x8e\x8d\x73\x82\xb5\x82\xdc\x82\xb7\r\n\r\n"), std::string::npos);
  EXPECT_NE(log.find("i ... \x8b\xad\x8d\x73\x82\xb5\x82\xdc\x82\xb7\r\n\r\n"), std::string::npos);

  make_disk("dst.hdm");
  result = run({"A:", "B:"}, "xan");
  EXPECT_EQ(result.status, 4);
  EXPECT_NE(console_log().find("a ... \x92\x86\x8e\x7e\x82\xb5\x82\xdc\x82\xb7\x1b[J\r\n"),
            std::string::npos);
}

TEST_F(DiskdupCli, WriteProtectedDestinationCanBeUnprotectedAndRetried) {
  make_disk("src.hdm", k2hdOptions, 1232, true);
  make_disk("dst.hdm");
  profile(two_drives("", "read_only = true\n"));
  const auto result = run({"A:", "B:", "/N"}, "x{Unprotect B}rn");
  EXPECT_EQ(result.status, 0) << result.stderr_text;
  EXPECT_TRUE(same_images("src.hdm", "dst.hdm"));
  EXPECT_TRUE(shown("書込み禁止です."));
}

TEST_F(DiskdupCli, MismatchDumpListsTheDifferingBytes) {
  make_disk("src.hdm", k2hdOptions, 1232, true);
  shell("cp src.hdm dst.hdm && printf 'XY' | dd of=dst.hdm bs=1 seek=$((1000*1024+16)) conv=notrunc");
  profile(two_drives());
  const auto result = run({"a:", "b:", "/v"}, "xdn");
  EXPECT_EQ(result.status, 3);
  const std::string log = console_log();
  // "セクタ 1000 の内容が違います", then one line per byte.
  EXPECT_NE(log.find("\x83\x5a\x83\x4e\x83\x5e 1000 "
                     "\x82\xcc\x93\xe0\x97\x65\x82\xaa\x88\xe1\x82\xa2\x82\xdc\x82\xb7\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("0010:00 - 58\r\n0011:00 - 59\r\n"), std::string::npos);
}

struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  std::string keys;
  const char* second_disk;  // what B: holds
  int status;
  const char* screen_text;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class DiskdupExit : public DiskdupCli, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(DiskdupExit, EndsWithItsCode) {
  const ExitCase& c = GetParam();
  make_disk("src.hdm", k2hdOptions, 1232, true);
  if (std::string(c.second_disk) == "same")
    make_disk("dst.hdm");
  else
    make_disk("dst.hdm", k144Options, 1440);
  make_disk("other.hdm", k144Options, 1440);
  profile(
      two_drives() +
      "[drive.C]\nkind = \"floppy\"\nmedia = [\"src.hdm\", \"dst.hdm\", \"other.hdm\"]\nread_only = true\n");
  const auto result = run(c.args, c.keys);
  EXPECT_EQ(result.status, c.status) << result.stderr_text;
  EXPECT_TRUE(shown(c.screen_text)) << read_file(dir_ / "screen.json");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskdupExit,
    ::testing::Values(
        ExitCase{"finished_no_key", {"A:", "B:", "/N/P"}, "", "same", 0, "コピーを終了しました"},
        ExitCase{"repeat_with_y", {"A:", "B:"}, "xyxn", "same", 0, "別のディスクをコピーしますか <Y/N> ?n"},
        ExitCase{"usage_alone",
                 {"A:"},
                 "",
                 "same",
                 1,
                 "使い方 A>diskdup 送り側ドライブ　受け側ドライブ　[オプション]"},
        ExitCase{"third_drive", {"A:", "B:", "C:"}, "", "same", 1, "ドライブの指定が不正です"},
        ExitCase{"parameter", {"A:", "B:", "X"}, "", "same", 1, "パラメータの指定が不正です"},
        ExitCase{"option", {"A:", "B:", "/Q"}, "", "same", 1, "オプションの指定が不正です"},
        ExitCase{"missing_drive", {"A:", "Q:", "/P"}, "", "same", 1, "ドライブ Q: はありません"},
        // CTRL+C held is seen at the next output after the key before it was read.
        ExitCase{"ctrl_c", {"A:", "B:"}, "x{CtrlC}", "same", 1, "ディスクのコピーを行います"},
        ExitCase{"formats_differ", {"A:", "B:", "/P"}, "", "other", 2, "ディスケットの種類が違います"},
        ExitCase{"mismatch_no_key", {"A:", "B:", "/V/P"}, "", "same", 3, "の内容が違います"},
        ExitCase{"write_error_no_key", {"A:", "C:", "/P"}, "", "same", 4, "書込み禁止です."},
        // C: holds the source, the copy's disk, then a disk of another format for the source.
        ExitCase{"wrong_disk_single_drive",
                 {"C:", "C:"},
                 "x{Swap C}x{Swap C}xn",
                 "same",
                 5,
                 "送り側ディスクの種類が違います"}),
    [](const ::testing::TestParamInfo<ExitCase>& row) { return std::string(row.param.name); });

TEST_F(DiskdupCli, UsageTextIsTheMachinesBytes) {
  make_disk("src.hdm");
  profile("[drive.A]\nkind = \"floppy\"\nimage = \"src.hdm\"\n");
  const auto result = run({});
  EXPECT_EQ(result.status, 1);
  const std::string log = console_log();
  const std::string usage =
      "\x8e\x67\x82\xa2\x95\xfb A>diskdup "
      "\x91\x97\x82\xe8\x91\xa4\x83\x68\x83\x89\x83\x43\x83\x75\x81\x40\x8e\xf3\x82\xaf"
      "\x91\xa4\x83\x68\x83\x89\x83\x43\x83\x75\x81\x40[\x83\x49\x83\x76\x83\x56\x83\x87\x83\x93]\r\n\r\n"
      "[\x83\x49\x83\x76\x83\x56\x83\x87\x83\x93]\r\n"
      "  /C \x96\x94\x82\xcd /V  "
      "\x83\x66\x83\x42\x83\x58\x83\x4e\x82\xcc\x8f\xc6\x8d\x87\x82\xcc\x82\xdd\x8d\x73\x82\xa4\r\n"
      "  /N          "
      "\x8f\xc6\x8d\x87\x82\xb5\x82\xc8\x82\xa2\x82\xc5\x83\x52\x83\x73\x81\x5b\x82\xb7\x82\xe9\r\n"
      "  /P          \x83\x4c\x81\x5b\x93\xfc\x97\xcd\x82\xb5\x82\xc8\x82\xa2\x82\xc5\x8e\xc0\x8d\x73\r\n\r\n"
      "[\x97\xe1]\r\n"
      "  A>diskdup A: B:     "
      "\x81\x69\x82\x60\x83\x68\x83\x89\x83\x43\x83\x75\x82\xa9\x82\xe7\x82\x61\x83\x68\x83\x89\x83"
      "\x43\x83\x75\x82\xc9\x83\x52\x83\x73\x81\x5b\x82\xb5\x82\xc4\x8f\xc6\x8d\x87\x82\xb7\x82\xe9\x81\x6a\r"
      "\n"
      "  A>diskdup A: B: /V  "
      "\x81\x69\x82\x60\x83\x68\x83\x89\x83\x43\x83\x75\x82\xc6\x82\x61\x83\x68\x83\x89\x83\x43\x83"
      "\x75\x82\xf0\x8f\xc6\x8d\x87\x82\xb7\x82\xe9\x81\x6a\r\n"
      "  A>diskdup A: B: /N  "
      "\x81\x69\x82\x60\x83\x68\x83\x89\x83\x43\x83\x75\x82\xa9\x82\xe7\x82\x61\x83\x68\x83\x89\x83"
      "\x43\x83\x75\x82\xc9\x83\x52\x83\x73\x81\x5b\x82\xb7\x82\xe9\x81\x6a\r\n\r\n";
  ASSERT_GE(log.size(), usage.size());
  EXPECT_EQ(log.substr(log.size() - usage.size()), usage);
}

TEST_F(DiskdupCli, DamagedImageIsAHostError) {
  dir_.write("bad.fdi", "FDI" + std::string(5000, '\0'));
  profile("[drive.A]\nkind = \"floppy\"\nimage = \"bad.fdi\"\n");
  const auto result = run({"A:", "A:"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.stderr_text.find("bad.fdi"), std::string::npos) << result.stderr_text;
}

TEST_F(DiskdupCli, HostOptions) {
  profile("[drive.A]\nkind = \"floppy\"\npath = \".\"\n");
  auto result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.stdout_text.find("TORVA_MACHINE"), std::string::npos);
  for (const char* option : {"  /D       copy, then compare", "  /P, /I   never wait for a key"})
    EXPECT_NE(result.stdout_text.find(option), std::string::npos) << option;
  // Every image format that a drive can copy from or to is named.
  for (const char* format : {".hdm", ".fdi", ".d88", ".d98", ".88d", ".hdi", ".nhd"})
    EXPECT_NE(result.stdout_text.find(format), std::string::npos) << format;
  result = run({"--version"});
  EXPECT_EQ(result.stdout_text, "diskdup 1.00\n");
  EXPECT_EQ(run({"--colour"}).status, 2);
}

}  // namespace
