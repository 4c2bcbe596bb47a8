#include "diskdup/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace diskdup {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string sha256sum(const test_support::TempDir& dir, const std::string& bytes) {
  const auto file = dir.write("input", bytes);
  test_support::RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "sha256sum '" + file.string() + "'"};
  return test_support::run_program(options).stdout_text.substr(0, 64);
}

// Lengths around the padding's edges (55, 56, 64 bytes) and over many blocks.
class Sha256Length : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Sha256Length, AgreesWithSha256sum) {
  test_support::TempDir dir;
  std::string input(GetParam(), '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 31 + 7);
  Sha256 whole;
  whole.update(bytes_of(input));
  EXPECT_EQ(whole.hex_digest(), sha256sum(dir, input));
}

INSTANTIATE_TEST_SUITE_P(Lengths, Sha256Length,
                         ::testing::Values(0, 1, 55, 56, 63, 64, 65, 119, 1024, 100000));

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  std::string input(5000, 'x');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i % 251);
  Sha256 whole;
  whole.update(bytes_of(input));
  Sha256 pieces;
  for (std::size_t at = 0, step = 1; at < input.size(); at += step, step = step * 3 % 97 + 1)
    pieces.update(bytes_of(input.substr(at, step)));
  EXPECT_EQ(pieces.hex_digest(), whole.hex_digest());
}

TEST(Sha256, KnownDigestOfAbc) {
  Sha256 hash;
  hash.update(bytes_of("abc"));
  EXPECT_EQ(hash.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace diskdup
