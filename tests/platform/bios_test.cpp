#include "platform/bios.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace platform {
namespace {

using test_support::TempDir;

TEST(Bios, WorkAreaByteCarriesMemorySizeAndResolution) {
  TempDir dir;
  struct Row {
    const char* toml;
    std::uint8_t expected;
  };
  const Row rows[] = {{"memory_kb = 640\n", 0x04},
                      {"memory_kb = 128\n", 0x00},
                      {"memory_kb = 768\nhigh_resolution = true\n", 0x0D}};
  for (const auto& row : rows) {
    Vectors vectors;
    const auto profile =
        parse_profile(std::string(row.toml) + "[drive.A]\npath = \".\"\n", dir / "m.toml", dir.path());
    Bios bios(profile, vectors, Bios::ClockMode::instant);
    EXPECT_EQ(bios.work_area_0501(), row.expected) << row.toml;
  }
}

TEST(Bios, DriveMapGivesClassesUnitsAndScsiTypes) {
  TempDir dir;
  const auto profile = parse_profile(R"(
[drive.A]
path = "."
[drive.B]
path = "."
[drive.C]
kind = "fixed"
path = "."
[drive.D]
kind = "scsi"
path = "."
[drive.E]
kind = "ram"
path = "."
[drive.F]
kind = "optical"
path = "."
[drive.G]
kind = "floppy-640k"
unit = 3
path = "."
[drive.H]
kind = "optical-07"
path = "."
)",
                                     dir / "m.toml", dir.path());
  const auto map = build_drive_map(profile);
  const std::uint8_t expected[] = {0x90, 0x91, 0x80, 0xA0, 0x92, 0xA1, 0x73, 0xA2};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(map.device_address[i], expected[i]) << char('A' + i);
  EXPECT_EQ(map.device_address[8], 0);
  EXPECT_EQ(map.ram_drive_units, 0x04);
  EXPECT_EQ(map.scsi_fixed_units, 0x01);
  EXPECT_EQ(map.scsi_types[0], 0x00);
  EXPECT_EQ(map.scsi_types[1], 0x84);
  EXPECT_EQ(map.scsi_types[2], 0x07);
  EXPECT_EQ(map.scsi_types[3], 0xFF);
}

TEST(Bios, TwoDrivesCannotShareAUnit) {
  TempDir dir;
  const auto profile = parse_profile("[drive.A]\npath = \".\"\nunit = 1\n[drive.B]\npath = \".\"\nunit = 1\n",
                                     dir / "m.toml", dir.path());
  EXPECT_THROW(build_drive_map(profile), ProfileError);
}

TEST(Bios, IntervalTimerRunsItsRoutineThroughTheTimerVector) {
  TempDir dir;
  Vectors vectors;
  const auto profile = parse_profile("[drive.A]\npath = \".\"\n", dir / "m.toml", dir.path());
  Bios bios(profile, vectors, Bios::ClockMode::instant);
  int routine_calls = 0;
  int hook_calls = 0;
  const auto bios_handler = vectors.get(kTimerVector);
  ASSERT_TRUE(bios_handler);
  // A program hooks the timer and chains to the BIOS handler, which runs the routine once.
  vectors.set(kTimerVector, make_handler([&] {
                ++hook_calls;
                (*bios_handler)();
              }));
  bios.start_interval_timer(1, [&] { ++routine_calls; });
  bios.wait_for_timer();
  bios.wait_for_timer();
  EXPECT_EQ(hook_calls, 2);
  EXPECT_EQ(routine_calls, 1);
}

}  // namespace
}  // namespace platform
