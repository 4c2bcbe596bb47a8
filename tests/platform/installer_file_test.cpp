// The installer's own DOS file: an MZ executable whose header a DOS loader accepts and whose
// few instructions print the line and end with return code 1.
#include "platform/installer_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace platform {
namespace {

constexpr std::size_t kPageBytes = 512;
constexpr std::size_t kParagraph = 16;
constexpr std::size_t kMinimumHeaderBytes = 0x1C;

std::uint16_t word_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// The header fields as a DOS loader reads them.
struct MzHeader {
  std::uint16_t last_page_bytes, pages, relocations, header_paragraphs, min_alloc, max_alloc, ss, sp, ip, cs,
      relocation_table;
  explicit MzHeader(std::span<const std::uint8_t> f)
      : last_page_bytes(word_at(f, 0x02)),
        pages(word_at(f, 0x04)),
        relocations(word_at(f, 0x06)),
        header_paragraphs(word_at(f, 0x08)),
        min_alloc(word_at(f, 0x0A)),
        max_alloc(word_at(f, 0x0C)),
        ss(word_at(f, 0x0E)),
        sp(word_at(f, 0x10)),
        ip(word_at(f, 0x14)),
        cs(word_at(f, 0x16)),
        relocation_table(word_at(f, 0x18)) {}
};

TEST(InstallerFile, HeaderAgreesWithTheFile) {
  const auto file = installer_file().bytes;
  ASSERT_GE(file.size(), kMinimumHeaderBytes);
  EXPECT_EQ(file[0], 'M');
  EXPECT_EQ(file[1], 'Z');
  const MzHeader h(file);

  // The size in pages: all but the last full, the last holding last_page_bytes (0: full).
  ASSERT_GE(h.pages, 1);
  const std::size_t listed_bytes =
      (h.pages - 1u) * kPageBytes + (h.last_page_bytes ? h.last_page_bytes : kPageBytes);
  EXPECT_EQ(listed_bytes, file.size());
  EXPECT_LT(h.last_page_bytes, kPageBytes);

  // The header holds its fields and an empty relocation table; the image is what follows.
  const std::size_t header_bytes = h.header_paragraphs * kParagraph;
  EXPECT_GE(header_bytes, kMinimumHeaderBytes);
  ASSERT_LT(header_bytes, file.size());
  EXPECT_EQ(h.relocations, 0);
  EXPECT_GE(h.relocation_table, kMinimumHeaderBytes);
  EXPECT_LE(h.relocation_table, header_bytes);
  const std::size_t image_bytes = file.size() - header_bytes;

  // The entry point lies in the image; the stack lies in the memory DOS gives beyond it.
  EXPECT_LT(h.cs * kParagraph + h.ip, image_bytes);
  const std::size_t image_paragraphs = (image_bytes + kParagraph - 1) / kParagraph;
  const std::size_t stack_base = h.ss * kParagraph;
  EXPECT_GE(stack_base, image_bytes);
  EXPECT_GT(h.sp, 0);
  EXPECT_EQ(h.sp % 2, 0);
  EXPECT_LE(stack_base + h.sp, (image_paragraphs + h.min_alloc) * kParagraph);
  EXPECT_LE(h.min_alloc, h.max_alloc);

  // Its stamp is the same for every run, and a real day.
  EXPECT_EQ(installer_file().stamp, kInstallerFileStamp);
  EXPECT_EQ(kInstallerFileStamp.date, (2026 - 1980) << 9 | 12 << 5 | 20);
  EXPECT_EQ(kInstallerFileStamp.time, 1 << 11 | 10 << 5);
}

TEST(InstallerFile, CodeWritesOneLineEndedForDosAndSaysWhereTheInstallerRuns) {
  const auto file = installer_file().bytes;
  const std::size_t image = MzHeader(file).header_paragraphs * kParagraph;
  const std::uint16_t message_offset = word_at(file, image + 3);  // the operand of the mov dx
  ASSERT_LT(image + message_offset, file.size());
  const std::string message(file.begin() + static_cast<std::ptrdiff_t>(image + message_offset), file.end());
  EXPECT_EQ(message, "This installer runs on its host computer, not under DOS: start torva there.\r\n$");
  EXPECT_EQ(message.find('$'), message.size() - 1);
  EXPECT_EQ(message.find("\r\n"), message.size() - 3);  // one line
}

// The host's disassembler, where there is one, reads the code as the comment beside its bytes.
TEST(InstallerFile, CodeDisassemblesToWhatItsBytesSay) {
  if (std::system("command -v objdump >/dev/null 2>&1") != 0) GTEST_SKIP() << "objdump is not installed";
  const auto file = installer_file().bytes;
  const std::size_t image = MzHeader(file).header_paragraphs * kParagraph;
  const std::uint16_t message_offset = word_at(file, image + 3);
  test_support::TempDir dir;
  const auto code =
      dir.write("code.bin", std::string(file.begin() + static_cast<std::ptrdiff_t>(image),
                                        file.begin() + static_cast<std::ptrdiff_t>(image + message_offset)));
  const std::string command = "objdump -D -b binary -m i8086 -M intel " + code.string() + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string listing;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) listing += buffer;

  // Each instruction after its offset and bytes, in order.
  const std::vector<std::string> instructions = {"push   cs",     "pop    ds",   "mov    dx,0xe",
                                                 "mov    ah,0x9", "int    0x21", "mov    ax,0x4c01",
                                                 "int    0x21"};
  std::size_t at = 0;
  for (const auto& instruction : instructions) {
    at = listing.find("\t" + instruction + "\n", at);
    ASSERT_NE(at, std::string::npos) << instruction << " in\n" << listing;
    ++at;
  }
  EXPECT_EQ(listing.find('\t', listing.find('\n', at)), std::string::npos) << "more code than that:\n"
                                                                           << listing;
}

}  // namespace
}  // namespace platform
