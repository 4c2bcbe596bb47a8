// torva-img convert: round trips through every writer give back the image byte for byte (and
// the image create makes in that format), every refused pair and file with nothing written, an
// existing OUT, and a sector that cannot be read failing the whole conversion.
#include "imgtool/convert.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_tool.hpp"
#include "support/temp_dir.hpp"

namespace imgtool {
namespace {

using test_support::read_file;
using test_support::TempDir;

constexpr std::size_t kD88HeaderBytes = 0x2B0;
constexpr std::size_t kD88RecordBytes = 16;

void patch(const std::filesystem::path& file, std::size_t offset, std::uint8_t byte) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekp(static_cast<std::streamoff>(offset));
  stream.put(static_cast<char>(byte));
  ASSERT_TRUE(stream.good());
}

std::filesystem::path created(const TempDir& dir, const std::string& name, const char* type) {
  const auto file = dir / name;
  EXPECT_EQ(run_tool({"create", file.string(), type}).status, ExitStatus::done);
  return file;
}

void convert(const std::filesystem::path& in, const std::filesystem::path& out) {
  const ToolRun result = run_tool({"convert", in.string(), out.string()});
  EXPECT_EQ(result.status, ExitStatus::done) << result.err;
}

struct RoundTripRow {
  const char* name;
  const char* type;
  std::vector<const char*> files;  // created as the first, converted along to the last and back
};
void PrintTo(const RoundTripRow& row, std::ostream* out) { *out << row.name; }

class RoundTrip : public testing::TestWithParam<RoundTripRow> {};

// A converted image is the one create makes in that format, and the first comes back whole.
TEST_P(RoundTrip, EveryStepIsTheCreatedImageOfItsFormat) {
  TempDir dir;
  const auto& files = GetParam().files;
  const auto first = created(dir, files[0], GetParam().type);
  auto from = first;
  for (std::size_t i = 1; i <= files.size(); ++i) {
    const std::string name = i < files.size() ? files[i] : std::string("back-") + files[0];
    SCOPED_TRACE(name);
    const auto to = dir / name;
    convert(from, to);
    const auto made = created(dir, "made-" + name, GetParam().type);
    EXPECT_TRUE(read_file(to) == read_file(made));
    from = to;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         testing::Values(RoundTripRow{"hd_1232k", "2hd", {"a.hdm", "a.d88", "a.fdi"}},
                                         RoundTripRow{"hd_1440k", "1.44m", {"a.img", "a.fdi", "a.d88"}},
                                         RoundTripRow{"dd_640k", "2dd", {"a.d88", "a.ima"}},
                                         RoundTripRow{"dd_720k", "720k", {"a.fdi", "a.img"}},
                                         RoundTripRow{"hdi_5m", "5M", {"a.hdi", "a.nhd"}},
                                         RoundTripRow{"nhd_40m", "40M", {"a.nhd", "a.hdi"}}),
                         [](const auto& row) { return std::string(row.param.name); });

// Every sector different from every other, and runs of zeros between, so that a sector moved,
// lost or left a hole shows.
TEST(Convert, PatternedFloppyComesBackByteForByte) {
  TempDir dir;
  constexpr std::size_t kSectors = 1232, kSectorBytes = 1024;
  std::string bytes(kSectors * kSectorBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (i / kSectorBytes % 3 != 0) bytes[i] = static_cast<char>(i / kSectorBytes * 7 + i % kSectorBytes);
  const auto raw = dir.write("a.hdm", bytes);
  convert(raw, dir / "b.d88");
  convert(dir / "b.d88", dir / "c.fdi");
  convert(dir / "c.fdi", dir / "d.hdm");
  EXPECT_TRUE(read_file(dir / "d.hdm") == bytes);
}

TEST(Convert, SaysWhatItMade) {
  TempDir dir;
  const auto in = created(dir, "a.hdm", "2hd");
  const ToolRun result = run_tool({"convert", in.string(), (dir / "b.d88").string()});
  EXPECT_EQ(result.status, ExitStatus::done);
  EXPECT_EQ(result.out, (dir / "b.d88").string() + ": .d88 image of " + in.string() +
                            " (raw), 77 cylinders x 2 heads x 8 sectors x 1024 bytes\n");
  EXPECT_EQ(result.err, "");
}

TEST(Convert, RefusesWhatNoWriterTakesAndWritesNothing) {
  TempDir dir;
  const auto floppy = created(dir, "f.d88", "2hd");
  const auto hard = created(dir, "h.hdi", "5M");
  const auto odd = dir.write("odd.img", std::string(1000, '\1'));
  const auto set = dir.write("set.d88", read_file(floppy) + read_file(floppy));
  const auto junk = dir.write("junk.nhd", "not an image");
  const std::string pairs =
      ": convert takes a floppy between raw, .fdi and .d88, a hard disk between .hdi and .nhd\n";
  struct Row {
    const char* name;
    std::filesystem::path in;
    const char* out;
    std::string message;
  };
  const Row rows[] = {
      {"floppy_to_hard_disk", floppy, "out.nhd", "cannot convert a floppy from .d88 to .nhd" + pairs},
      {"hard_disk_to_floppy", hard, "out.fdi", "cannot convert a hard disk from .hdi to .fdi" + pairs},
      {"hard_disk_to_raw", hard, "out.hdm", "cannot convert a hard disk from .hdi to raw" + pairs},
      {"no_floppy_size_to_d88", odd, "out.d88",
       odd.string() + ": a raw image of 1000 bytes is none of the "
                      "machine's floppies\n"},
      {"no_floppy_size_to_raw", odd, "out.hdm",
       odd.string() + ": a raw image of 1000 bytes is none of the "
                      "machine's floppies\n"},
      {"d88_set", set, "out.hdm", set.string() + " holds 2 disks: convert takes an image of one\n"},
      {"refused_input", junk, "out.hdi",
       "disk image " + junk.string() + ": too short for an .nhd header (512 bytes)\n"},
      {"unknown_output", floppy, "out.dsk",
       (dir / "out.dsk").string() +
           ": unknown image format (use .hdm, .img, .ima, .fdi, .d88, .d98, .88d, .hdi or .nhd)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolRun result = run_tool({"convert", row.in.string(), (dir / row.out).string()});
    EXPECT_EQ(result.status, ExitStatus::usage_or_host_error);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "torva-img: " + row.message);
    EXPECT_FALSE(std::filesystem::exists(dir / row.out));
  }
}

TEST(Convert, ExistingOutIsReplacedOnlyWithForce) {
  TempDir dir;
  const auto in = created(dir, "a.hdm", "2hd");
  const auto out = dir.write("b.d88", "someone's disk");
  const ToolRun refused = run_tool({"convert", in.string(), out.string()});
  EXPECT_EQ(refused.status, ExitStatus::failed);
  EXPECT_EQ(refused.err, "torva-img: " + out.string() + " exists (-f replaces it)\n");
  EXPECT_EQ(read_file(out), "someone's disk");
  for (const char* force : {"-f", "--force"}) {
    SCOPED_TRACE(force);
    std::filesystem::remove(out);
    ASSERT_EQ(run_tool({"create", out.string(), "2dd"}).status, ExitStatus::done);
    EXPECT_EQ(run_tool({"convert", in.string(), force, out.string()}).status, ExitStatus::done);
    EXPECT_TRUE(read_file(out) == read_file(created(dir, std::string("made") + force + ".d88", "2hd")));
  }
}

// Sector 1 of cylinder 62, head 1 of a 2HD .d88 (linear sector 1000, well after the first
// pieces written) spoilt in its record.
struct BadSectorRow {
  const char* name;
  std::size_t record_at;  // the byte of the 16-byte record changed
  std::uint8_t value;
  const char* error;
};
void PrintTo(const BadSectorRow& row, std::ostream* out) { *out << row.name; }

class UnreadableSector : public testing::TestWithParam<BadSectorRow> {};

// The image being replaced stays as it was, and nothing is left beside it.
TEST_P(UnreadableSector, FailsTheConversionNamingTheSector) {
  TempDir dir;
  const auto in = created(dir, "bad.d88", "2hd");
  constexpr std::size_t kSector = 1000;
  patch(in, kD88HeaderBytes + kSector * (kD88RecordBytes + 1024) + GetParam().record_at, GetParam().value);
  const auto out = dir.write("out.hdm", "old image");
  const ToolRun result = run_tool({"convert", "-f", in.string(), out.string()});
  EXPECT_EQ(result.status, ExitStatus::failed);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "torva-img: " + in.string() +
                            ": cannot read physical sector 1000 (cylinder 62, head 1, "
                            "record 1): " +
                            GetParam().error + "; nothing was written\n");
  EXPECT_EQ(read_file(out), "old image");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bad.d88", "out.hdm"}));
}

INSTANTIATE_TEST_SUITE_P(D88, UnreadableSector,
                         testing::Values(BadSectorRow{"crc_error", 8, 0xB0, "data error (CRC)"},
                                         BadSectorRow{"missing_mark", 8, 0xF0, "sector not found"},
                                         BadSectorRow{"absent_id", 2, 99, "sector not found"}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace imgtool
