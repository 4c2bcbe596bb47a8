#include "imgtool/progress_bar.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/status_line.hpp"

namespace imgtool {
namespace {

// Amounts are shown in the largest unit that leaves the total at least kUnitMinimum of it.
struct Unit {
  std::uint64_t bytes;
  std::string_view name;
};
constexpr std::array<Unit, 3> kUnits = {{{1024ULL * 1024 * 1024, "GB"}, {1024 * 1024, "MB"}, {1024, "KB"}}};
constexpr std::uint64_t kUnitMinimum = 10;

// "74 of 205 MB"; bytes below 10 KB are shown as bytes.
std::string amount_text(std::uint64_t done, std::uint64_t total) {
  for (const Unit& unit : kUnits)
    if (total >= kUnitMinimum * unit.bytes)
      return std::to_string(done / unit.bytes) + " of " + std::to_string(total / unit.bytes) + " " +
             std::string(unit.name);
  return std::to_string(done) + " of " + std::to_string(total) + " bytes";
}

// The columns text may take: a label holds a host file's name, in UTF-8, and a character
// past ASCII counts as two, as wide as a terminal may draw it.
int columns_of(std::string_view text) {
  int columns = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      columns += 1;
    else if ((byte & 0xC0) != 0x80)  // the first byte of a character
      columns += 2;
  }
  return columns;
}

// The whole work in the parts that the bar counts: a tenth of a percent each.
constexpr std::uint64_t kWhole = 1000;
constexpr std::uint64_t kPartsInAPercent = kWhole / 100;

// The part of the work done, in thousandths: of the bytes, or of the files when there are no
// bytes to copy (empty files).
std::uint64_t thousandths(std::uint64_t done_bytes, std::uint64_t total_bytes, std::uint64_t done_files,
                          std::uint64_t total_files) {
  if (total_bytes > 0) return std::min(kWhole, done_bytes * kWhole / total_bytes);
  if (total_files > 0) return std::min(kWhole, done_files * kWhole / total_files);
  return 0;
}

// Takes the signals (platform::StatusLine) when made, before the command opens its images:
// the journals' handlers then go over it and give it back when they go, first in, last out.
class StandardErrorLine : public BarLine {
 public:
  void draw(std::string_view text) override { line_.draw(text); }
  void erase() override { line_.erase(); }
  int columns() override { return platform::standard_error_columns(); }

 private:
  platform::StatusLine line_;
};

}  // namespace

ProgressBar::ProgressBar(std::string label, std::unique_ptr<BarLine> line, Clock clock)
    : label_(std::move(label)), line_(std::move(line)), clock_(std::move(clock)), started_(clock_()) {}

ProgressBar ProgressBar::on_standard_error(std::string label) {
  if (!platform::standard_error_is_terminal()) return ProgressBar();
  return ProgressBar(std::move(label), std::make_unique<StandardErrorLine>(), std::chrono::steady_clock::now);
}

void ProgressBar::set_total(std::uint64_t bytes, std::uint64_t files) {
  total_bytes_ = bytes;
  total_files_ = files;
}

void ProgressBar::hide() {
  if (!shown_) return;
  line_->erase();
  shown_ = false;
}

void ProgressBar::finish() {
  if (!line_) return;
  hide();
  line_.reset();
}

void ProgressBar::update(std::uint64_t done_bytes, std::uint64_t done_files) {
  const auto now = clock_();
  if (now - started_ < kShowAfter) return;
  if (ever_drawn_ && now - drawn_at_ < kRedrawEvery) return;
  if (count_) {
    const Total total = std::exchange(count_, nullptr)();
    set_total(total.bytes, total.files);
  }
  const int columns = line_->columns();
  std::string drawn = text(done_bytes, done_files, columns > 0 ? columns : kFallbackColumns);
  ever_drawn_ = true;
  drawn_at_ = now;
  if (shown_ && drawn == shown_text_) return;
  // A terminal too narrow for even the percentage gets nothing (and an old bar erased).
  if (drawn.empty()) return hide();
  line_->draw(drawn);
  shown_ = true;
  shown_text_ = std::move(drawn);
}

// label  [######......]  45%  92 of 205 MB, 3 of 12 files
std::string ProgressBar::text(std::uint64_t done_bytes, std::uint64_t done_files, int columns) const {
  // The last column is left free: a terminal may wrap a line that reaches it.
  const int width = columns - 1;
  const std::uint64_t part = thousandths(done_bytes, total_bytes_, done_files, total_files_);
  std::string percent = std::to_string(part / kPartsInAPercent) + "%";
  percent.insert(0, 4 - percent.size(), ' ');  // " 45%": the line keeps its layout
  // Empty files alone have no bytes to show.
  const std::string files = std::to_string(done_files) + " of " + std::to_string(total_files_) + " files";
  const std::string amounts = total_files_ == 0   ? amount_text(done_bytes, total_bytes_)
                              : total_bytes_ == 0 ? files
                                                  : amount_text(done_bytes, total_bytes_) + ", " + files;
  struct Layout {
    bool label;
    bool amounts;
  };
  constexpr Layout kLayouts[] = {{true, true}, {false, true}, {false, false}};
  for (const Layout& layout : kLayouts) {
    if (layout.label && label_.empty()) continue;
    const std::string head = layout.label ? label_ + "  " : "";
    const std::string tail = layout.amounts ? "  " + amounts : "";
    // "[" cells "]" " " percent
    const int room = width - columns_of(head) - columns_of(tail) - 3 - static_cast<int>(percent.size());
    if (room < kMinBarCells) continue;
    const int cells = std::min(room, kMaxBarCells);
    const int filled = static_cast<int>(part * static_cast<std::uint64_t>(cells) / kWhole);
    return head + "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "] " + percent + tail;
  }
  const std::string alone = percent.substr(percent.find_first_not_of(' '));
  return columns_of(alone) <= width ? alone : "";
}

BarMessages::BarMessages(std::ostream& target, ProgressBar& bar)
    : std::ostream(nullptr), buffer_(target.rdbuf(), bar) {
  rdbuf(&buffer_);
}

BarMessages::Buffer::int_type BarMessages::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  bar_.hide();
  return target_->sputc(traits_type::to_char_type(c));
}

std::streamsize BarMessages::Buffer::xsputn(const char* s, std::streamsize n) {
  bar_.hide();
  return target_->sputn(s, n);
}

int BarMessages::Buffer::sync() { return target_->pubsync(); }

}  // namespace imgtool
