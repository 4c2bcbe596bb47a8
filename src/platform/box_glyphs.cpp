#include "platform/box_glyphs.hpp"

#include <optional>

namespace platform {
namespace {

using Shape = BoxJoin::Shape;

constexpr std::string_view kLight = "─";
constexpr std::string_view kHeavy = "━";
constexpr std::string_view kBlank = " ";

// The rows to which a corner's vertical stroke reaches.
enum class Reach : std::uint8_t { up, down, both };

constexpr BoxJoin horizontal(std::string_view glyph) {
  return {Shape::horizontal, glyph, {}, BoxColumn::left, false, false};
}
constexpr BoxJoin vertical(std::string_view glyph) {
  return {Shape::vertical, glyph, {}, BoxColumn::left, true, true};
}
constexpr BoxJoin corner(std::string_view glyph, BoxColumn stroke, std::string_view line, Reach reach) {
  return {Shape::corner, glyph, line, stroke, reach != Reach::down, reach != Reach::up};
}

constexpr BoxColumn kLeft = BoxColumn::left;
constexpr BoxColumn kRight = BoxColumn::right;

// The machine's own set, lead 0x86: the lines first, then the corners in groups of four
// (light; heavy across; heavy down; heavy both).
constexpr std::uint8_t kMachineLead = 0x86;
constexpr std::uint8_t kMachineFirstTrail = 0xA2;
constexpr std::array<BoxJoin, 28> kMachineBoxes = {horizontal("─"),
                                                   horizontal("─"),
                                                   horizontal("━"),
                                                   vertical("│"),
                                                   vertical("┃"),
                                                   horizontal("┄"),
                                                   horizontal("┅"),
                                                   vertical("┆"),
                                                   vertical("┇"),
                                                   horizontal("┈"),
                                                   horizontal("┉"),
                                                   vertical("┊"),
                                                   vertical("┋"),
                                                   horizontal("╌"),
                                                   horizontal("╍"),
                                                   corner("┌", kLeft, kLight, Reach::down),
                                                   corner("┍", kLeft, kHeavy, Reach::down),
                                                   corner("┎", kLeft, kLight, Reach::down),
                                                   corner("┏", kLeft, kHeavy, Reach::down),
                                                   corner("┐", kRight, kLight, Reach::down),
                                                   corner("┑", kRight, kHeavy, Reach::down),
                                                   corner("┒", kRight, kLight, Reach::down),
                                                   corner("┓", kRight, kHeavy, Reach::down),
                                                   corner("└", kLeft, kLight, Reach::up),
                                                   corner("┕", kLeft, kHeavy, Reach::up),
                                                   corner("┖", kLeft, kLight, Reach::up),
                                                   corner("┗", kLeft, kHeavy, Reach::up),
                                                   corner("┘", kRight, kLight, Reach::up)};
static_assert(kMachineFirstTrail + kMachineBoxes.size() - 1 == 0xBD);

// CP932's box drawing set, lead 0x84: light, heavy, then the mixed tees and crosses.
constexpr std::uint8_t kCp932Lead = 0x84;
constexpr std::uint8_t kCp932FirstTrail = 0x9F;
constexpr std::array<BoxJoin, 32> kCp932Boxes = {horizontal("─"),
                                                 vertical("│"),
                                                 corner("┌", kLeft, kLight, Reach::down),
                                                 corner("┐", kRight, kLight, Reach::down),
                                                 corner("┘", kRight, kLight, Reach::up),
                                                 corner("└", kLeft, kLight, Reach::up),
                                                 corner("├", kLeft, kLight, Reach::both),
                                                 corner("┬", kLeft, kLight, Reach::down),
                                                 corner("┤", kRight, kLight, Reach::both),
                                                 corner("┴", kLeft, kLight, Reach::up),
                                                 corner("┼", kLeft, kLight, Reach::both),
                                                 horizontal("━"),
                                                 vertical("┃"),
                                                 corner("┏", kLeft, kHeavy, Reach::down),
                                                 corner("┓", kRight, kHeavy, Reach::down),
                                                 corner("┛", kRight, kHeavy, Reach::up),
                                                 corner("┗", kLeft, kHeavy, Reach::up),
                                                 corner("┣", kLeft, kHeavy, Reach::both),
                                                 corner("┳", kLeft, kHeavy, Reach::down),
                                                 corner("┫", kRight, kHeavy, Reach::both),
                                                 corner("┻", kLeft, kHeavy, Reach::up),
                                                 corner("╋", kLeft, kHeavy, Reach::both),
                                                 corner("┠", kLeft, kLight, Reach::both),
                                                 corner("┯", kLeft, kHeavy, Reach::down),
                                                 corner("┨", kRight, kLight, Reach::both),
                                                 corner("┷", kLeft, kHeavy, Reach::up),
                                                 corner("┿", kLeft, kHeavy, Reach::both),
                                                 corner("┝", kLeft, kHeavy, Reach::both),
                                                 corner("┰", kLeft, kLight, Reach::down),
                                                 corner("┥", kRight, kHeavy, Reach::both),
                                                 corner("┸", kLeft, kLight, Reach::up),
                                                 corner("╂", kLeft, kLight, Reach::both)};
static_assert(kCp932FirstTrail + kCp932Boxes.size() - 1 == 0xBE);

template <std::size_t N>
const BoxJoin* in_set(const std::array<BoxJoin, N>& set, std::uint8_t first_trail, std::uint8_t trail) {
  if (trail < first_trail || trail - first_trail >= static_cast<int>(N)) return nullptr;
  return &set[trail - first_trail];
}

// The box character whose two cells start at (x, y), shown; nullptr when there is none.
const BoxJoin* shown_box_at(const TextScreen& screen, const ScreenKinds& kinds, int x, int y) {
  if (kinds[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] != CellKind::wide_left) return nullptr;
  if (!attr::shown(screen.attribute_at(x, y))) return nullptr;
  return box_join(sjis_of(screen.code_at(x, y)));
}

struct Decision {
  BoxColumn column;
  int distance;  // rows from the vertical line asked about
};

// The column that the end of the vertical run from (x, y) in direction step (-1 up, +1 down)
// gives, or nullopt when that end is no corner or tee stroked towards the run.
std::optional<Decision> decided_along(const TextScreen& screen, const ScreenKinds& kinds, int x, int y,
                                      int step) {
  for (int row = y + step; row >= 0 && row < screen.rows(); row += step) {
    const BoxJoin* join = shown_box_at(screen, kinds, x, row);
    if (join == nullptr) return std::nullopt;
    if (join->shape == Shape::vertical) continue;
    const bool towards_run = step < 0 ? join->down : join->up;
    if (join->shape != Shape::corner || !towards_run) return std::nullopt;
    return Decision{join->stroke, (row - y) * step};
  }
  return std::nullopt;
}

}  // namespace

const BoxJoin* box_join(std::uint16_t sjis_pair) {
  const auto lead = static_cast<std::uint8_t>(sjis_pair >> 8);
  const auto trail = static_cast<std::uint8_t>(sjis_pair & 0xFF);
  if (lead == kMachineLead) return in_set(kMachineBoxes, kMachineFirstTrail, trail);
  if (lead == kCp932Lead) return in_set(kCp932Boxes, kCp932FirstTrail, trail);
  return nullptr;
}

GlyphPair glyph_pair(const BoxJoin& join, BoxColumn vertical_column) {
  switch (join.shape) {
    case Shape::horizontal:
      return {join.glyph, join.glyph};
    case Shape::vertical:
      if (vertical_column == BoxColumn::left) return {join.glyph, kBlank};
      return {kBlank, join.glyph};
    case Shape::corner:
      break;
  }
  return join.stroke == BoxColumn::left ? GlyphPair{join.glyph, join.line} : GlyphPair{join.line, join.glyph};
}

BoxColumn vertical_column(const TextScreen& screen, const ScreenKinds& kinds, int x, int y) {
  const auto above = decided_along(screen, kinds, x, y, -1);
  const auto below = decided_along(screen, kinds, x, y, +1);
  if (above && (!below || above->distance <= below->distance)) return above->column;
  if (below) return below->column;
  return BoxColumn::left;
}

}  // namespace platform
