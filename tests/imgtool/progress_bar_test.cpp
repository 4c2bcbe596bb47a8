// The progress bar without a terminal: a recorded line and a clock the test moves.
#include "imgtool/progress_bar.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace imgtool {
namespace {

using std::chrono::milliseconds;
using Time = std::chrono::steady_clock::time_point;

constexpr std::uint64_t kMiB = 1024 * 1024;

// What the bar did to its line, in order: "draw TEXT" or "erase".
struct Record {
  std::vector<std::string> events;
  int columns = 80;
};

class RecordedLine : public BarLine {
 public:
  explicit RecordedLine(Record& record) : record_(record) {}
  void draw(std::string_view text) override { record_.events.push_back("draw " + std::string(text)); }
  void erase() override { record_.events.push_back("erase"); }
  int columns() override { return record_.columns; }

 private:
  Record& record_;
};

class ProgressBarTest : public ::testing::Test {
 protected:
  ProgressBar make_bar(std::string label = "converting disk.hdi") {
    return ProgressBar(std::move(label), std::make_unique<RecordedLine>(record), [this] { return now; });
  }
  void at(int ms) { now = Time{} + milliseconds(ms); }
  std::vector<std::string> draws() const {
    std::vector<std::string> found;
    for (const std::string& event : record.events)
      if (event.starts_with("draw ")) found.push_back(event);
    return found;
  }

  Record record;
  Time now{};
};

TEST_F(ProgressBarTest, QuickWorkLeavesNoTrace) {
  {
    ProgressBar bar = make_bar();
    bar.set_total(100 * kMiB);
    for (int ms : {0, 100, 200, 249}) {
      at(ms);
      bar.show(static_cast<std::uint64_t>(ms) * kMiB / 4);
    }
    at(400);
  }  // ends before a show that was due: not even an erase
  EXPECT_TRUE(record.events.empty());
}

TEST_F(ProgressBarTest, DrawsFromAQuarterSecondOnAtMostTenTimesASecond) {
  ProgressBar bar = make_bar();
  bar.set_total(1000 * kMiB);
  // (moment, drawn): each show moves one MB on, so that the text always changes.
  const std::vector<std::pair<int, bool>> shows = {
      {0, false},  {249, false}, {250, true},  {300, false}, {349, false},
      {350, true}, {351, false}, {449, false}, {450, true},  {1450, true},
  };
  std::uint64_t done = 0;
  for (const auto& [ms, drawn] : shows) {
    at(ms);
    const std::size_t before = draws().size();
    bar.show(done += kMiB);
    EXPECT_EQ(draws().size(), before + (drawn ? 1 : 0)) << "show at " << ms << " ms";
  }
  // A text that did not change is not drawn again.
  at(1600);
  bar.show(done);
  EXPECT_EQ(draws().size(), 4U);
}

TEST_F(ProgressBarTest, IsErasedWhenTheWorkEndsOrFails) {
  at(0);
  {
    ProgressBar bar = make_bar();
    bar.set_total(10 * kMiB);
    at(300);
    bar.show(kMiB);
    bar.finish();
    at(500);
    bar.show(2 * kMiB);  // after the end: nothing
  }
  ASSERT_EQ(record.events.size(), 2U);
  EXPECT_EQ(record.events[1], "erase");

  record.events.clear();
  at(0);
  try {
    ProgressBar bar = make_bar();
    bar.set_total(10 * kMiB);
    at(300);
    bar.show(kMiB);
    throw std::runtime_error("a sector cannot be read");
  } catch (const std::runtime_error&) {
    // The message comes after the bar has gone.
    ASSERT_EQ(record.events.size(), 2U);
    EXPECT_EQ(record.events[1], "erase");
  }
}

TEST_F(ProgressBarTest, AMessageErasesTheBarWhichComesBackWhenDue) {
  ProgressBar bar = make_bar("copying");
  bar.set_total(10 * kMiB, 3);
  std::ostringstream err;
  BarMessages messages(err, bar);
  messages << "torva-img: nothing here\n";  // no bar yet: nothing to erase
  at(300);
  bar.show(kMiB, 1);
  messages << "torva-img: "
           << "A:\\BIG.DAT"
           << ": disk full\n";
  at(350);
  bar.show(kMiB, 2);  // not due yet
  at(400);
  bar.show(kMiB, 2);
  EXPECT_EQ(err.str(), "torva-img: nothing here\ntorva-img: A:\\BIG.DAT: disk full\n");
  const std::vector<std::string> expected = {
      "draw copying  [###...........................]  10%  1 of 10 MB, 1 of 3 files", "erase",
      "draw copying  [###...........................]  10%  1 of 10 MB, 2 of 3 files"};
  EXPECT_EQ(record.events, expected);
}

TEST_F(ProgressBarTest, TheTotalIsCountedOnlyWhenTheBarIsFirstDrawn) {
  int counted = 0;
  const auto count = [&counted] {
    ++counted;
    return ProgressBar::Total{10 * kMiB, 3};
  };
  {
    ProgressBar bar = make_bar("copying");
    bar.set_total_later(count);
    at(100);
    bar.show(kMiB, 0);
    EXPECT_EQ(counted, 0);
    at(300);
    bar.show(kMiB, 1);
    at(500);
    bar.show(2 * kMiB, 1);
    EXPECT_EQ(counted, 1);
    EXPECT_EQ(draws(), (std::vector<std::string>{
                           "draw copying  [###...........................]  10%  1 of 10 MB, 1 of 3 files",
                           "draw copying  [######........................]  20%  2 of 10 MB, 1 of 3 files"}));
  }
  // Not on a terminal: never drawn, never counted.
  ProgressBar quiet;
  quiet.set_total_later(count);
  quiet.show(kMiB, 1);
  quiet.finish();
  EXPECT_EQ(counted, 1);
}

// What one draw shows, by the terminal's width and the work's amounts.
struct FitCase {
  const char* name;
  int columns;
  const char* label;
  std::uint64_t total_bytes;
  std::uint64_t total_files;
  std::uint64_t done_bytes;
  std::uint64_t done_files;
  const char* shown;  // "" for nothing drawn
};

class ProgressBarFit : public ProgressBarTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(ProgressBarFit, FitsTheWidth) {
  const FitCase& row = GetParam();
  record.columns = row.columns;
  ProgressBar bar = make_bar(row.label);
  bar.set_total(row.total_bytes, row.total_files);
  at(300);
  bar.show(row.done_bytes, row.done_files);
  const std::vector<std::string> expected = std::string(row.shown).empty()
                                                ? std::vector<std::string>{}
                                                : std::vector{"draw " + std::string(row.shown)};
  EXPECT_EQ(draws(), expected);
  const int width = row.columns > 0 ? row.columns : ProgressBar::kFallbackColumns;
  EXPECT_LT(std::string(row.shown).size(), static_cast<std::size_t>(width));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProgressBarFit,
    ::testing::Values(
        FitCase{"Eighty", 80, "converting disk.hdi", 205 * kMiB, 0, 92 * kMiB, 0,
                "converting disk.hdi  [#############.................]  44%  92 of 205 MB"},
        FitCase{"UnknownWidthIsEighty", 0, "converting disk.hdi", 205 * kMiB, 0, 92 * kMiB, 0,
                "converting disk.hdi  [#############.................]  44%  92 of 205 MB"},
        FitCase{"WideGivesAtMostThirtyCells", 200, "copying", 205 * kMiB, 340, 35 * kMiB, 12,
                "copying  [#####.........................]  17%  35 of 205 MB, 12 of 340 files"},
        FitCase{"FortyLeavesOutTheLabel", 40, "converting disk.hdi", 205 * kMiB, 0, 92 * kMiB, 0,
                "[########..........]  44%  92 of 205 MB"},
        FitCase{"TwentyFiveLeavesOutTheAmounts", 25, "converting disk.hdi", 205 * kMiB, 0, 92 * kMiB, 0,
                "[#######..........]  44%"},
        FitCase{"TwelveShowsThePercentage", 12, "converting disk.hdi", 205 * kMiB, 0, 92 * kMiB, 0, "44%"},
        FitCase{"ThreeShowsNothing", 3, "converting disk.hdi", 205 * kMiB, 0, 92 * kMiB, 0, ""},
        // Counted one column each, the label would fit with the bar's ten cells.
        FitCase{"WideCharactersCountTwice", 53, "converting ディスク.hdi", 205 * kMiB, 0, 92 * kMiB, 0,
                "[#############.................]  44%  92 of 205 MB"},
        FitCase{"FloppyInKB", 80, "converting a.d88", 1232 * 1024, 0, 616 * 1024, 0,
                "converting a.d88  [###############...............]  50%  616 of 1232 KB"},
        FitCase{"SmallInBytes", 80, "copying", 5000, 2, 2500, 1,
                "copying  [##############...............]  50%  2500 of 5000 bytes, 1 of 2 files"},
        FitCase{"EmptyFilesByTheirCount", 80, "copying", 0, 4, 0, 1,
                "copying  [#######.......................]  25%  1 of 4 files"},
        FitCase{"DoneIsAtMostAll", 80, "copying", 10 * kMiB, 0, 11 * kMiB, 0,
                "copying  [##############################] 100%  11 of 10 MB"}),
    [](const ::testing::TestParamInfo<FitCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace imgtool
