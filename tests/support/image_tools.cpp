#include "support/image_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/directory_drive.hpp"
#include "platform/disk_image.hpp"
#include "platform/dos_time.hpp"
#include "platform/fat_drive.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"

namespace test_support {
namespace fs = std::filesystem;
namespace {

// The .fdi header (and the .hdi one, which is the same) states its own size at 8.
constexpr std::size_t kFdiHeaderSizeAt = 8;

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

void put_tree(platform::Drive& drive, const platform::DosPath& directory, const fs::path& host) {
  platform::DosPath path = directory;
  path.push_back(upper(host.filename().string()));
  if (fs::is_directory(host)) {
    ASSERT_EQ(drive.make_directory(path), platform::DosError::none) << host;
    for (const auto& entry : fs::directory_iterator(host)) put_tree(drive, path, entry.path());
    return;
  }
  auto made = drive.create(path, 0);
  ASSERT_TRUE(made.ok()) << host << ": DOS error " << static_cast<int>(made.error);
  const std::string bytes = read_file(host);
  const auto written =
      made.value->write_at(0, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(written.ok() && written.value == bytes.size()) << host;
  struct ::stat st {};
  ASSERT_EQ(::stat(host.c_str(), &st), 0) << host;
  ASSERT_EQ(made.value->set_stamp(platform::dos_timestamp(st.st_mtim)), platform::DosError::none) << host;
}

void walk(platform::Drive& drive, const platform::DosPath& directory, const std::string& shown,
          std::map<std::string, std::string>& state) {
  auto listed = drive.list(directory);
  ASSERT_TRUE(listed.ok()) << shown << ": DOS error " << static_cast<int>(listed.error);
  for (const auto& entry : listed.value) {
    if (entry.attributes & platform::dos_attribute::volume_label) continue;
    platform::DosPath path = directory;
    path.push_back(entry.name);
    const std::string name = shown.empty() ? entry.name : shown + "\\" + entry.name;
    if (entry.attributes & platform::dos_attribute::directory) {
      state[name] = "dir " + hex(entry.attributes);
      walk(drive, path, name, state);
      continue;
    }
    auto opened = drive.open(path, platform::OpenAccess::read);
    ASSERT_TRUE(opened.ok()) << name;
    std::string bytes(entry.size, '\0');
    const auto got =
        opened.value->read_at(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(got.ok() && got.value == entry.size) << name;
    state[name] =
        hex(entry.attributes) + " " + hex(entry.stamp.date) + " " + hex(entry.stamp.time) + " " + bytes;
  }
}

}  // namespace

RunResult torva_img(const std::vector<std::string>& arguments) {
  RunResult result = run_program({TORVA_IMG_BINARY, arguments, {{"TZ", "UTC"}}});
  std::string shown;
  for (const auto& argument : arguments) shown += " " + argument;
  EXPECT_EQ(result.status, 0) << "torva-img" << shown << ": " << result.stderr_text << result.stdout_text;
  return result;
}

void make_image(const fs::path& image, const std::string& type, const std::vector<fs::path>& contents) {
  torva_img({"create", image.string(), type});
  platform::DiskImage volume(image, {});
  {
    platform::FatDrive drive(volume);
    for (const auto& item : contents) put_tree(drive, {}, item);
  }
  volume.commit();
}

std::map<std::string, std::string> drive_state(platform::Drive& drive) {
  std::map<std::string, std::string> state;
  walk(drive, {}, "", state);
  return state;
}

std::map<std::string, std::string> image_state(const fs::path& image, std::uint32_t partition) {
  platform::DiskImage volume(image, {}, partition);
  platform::FatDrive drive(volume);
  return drive_state(drive);
}

std::map<std::string, std::string> directory_state(const fs::path& root) {
  platform::DirectoryDrive drive(root, std::nullopt);
  return drive_state(drive);
}

std::optional<std::string> image_file(const fs::path& image, const std::string& path,
                                      std::uint32_t partition) {
  const auto state = image_state(image, partition);
  const auto found = state.find(path);
  if (found == state.end() || found->second.starts_with("dir")) return std::nullopt;
  // Past the attribute, date and time fields.
  std::size_t at = 0;
  for (int field = 0; field < 3; ++field) at = found->second.find(' ', at) + 1;
  return found->second.substr(at);
}

std::uint64_t volume_file_offset(const fs::path& image, std::uint32_t partition) {
  const std::string extension = lower(image.extension().string());
  std::uint64_t header = 0;
  if (extension == ".hdi" || extension == ".fdi") {
    std::ifstream in(image, std::ios::binary);
    std::string head(kFdiHeaderSizeAt + 4, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    header = u32_at(head, kFdiHeaderSizeAt);
  }
  const platform::DiskImage volume(image, {}, partition);
  return header + volume.volume_offset();
}

std::optional<RunResult> run_mtools(const std::string& program, const fs::path& image,
                                    std::uint32_t partition, std::vector<std::string> arguments) {
  const auto found = find_peer(program);
  if (!found) return std::nullopt;
  TempDir config;
  const auto rc = config.write("mtoolsrc", "");
  arguments.insert(arguments.begin(),
                   {"-i", image.string() + "@@" + std::to_string(volume_file_offset(image, partition))});
  return run_program({found->string(),
                      std::move(arguments),
                      {{"MTOOLSRC", rc.string()}, {"MTOOLS_NO_VFAT", "1"}, {"TZ", "UTC"}}});
}

std::optional<std::string> fsck_problems(const fs::path& image, std::uint32_t partition) {
  const auto fsck = find_peer("fsck.fat");
  if (!fsck) return std::nullopt;
  std::uint64_t bytes = 0;
  {
    const platform::DiskImage volume(image, {}, partition);
    bytes = volume.volume_bytes();
  }
  const std::uint64_t offset = volume_file_offset(image, partition);
  TempDir dir;
  const std::string all = read_file(image);
  const auto copy = dir.write("volume.img", all.substr(offset, bytes));
  const RunResult result = run_program({fsck->string(), {"-n", copy.string()}});
  if (result.status == 0) return "";
  return result.stdout_text + result.stderr_text;
}

}  // namespace test_support
