#include "frame/text_window.hpp"

#include "platform/machine.hpp"
#include "platform/sjis.hpp"
#include "platform/text_screen.hpp"

namespace frame {
namespace {

constexpr int kRowBytes = 160;
constexpr int kTicksPerSecond = 100;
constexpr std::uint8_t kNullVector6 = 0x06;
constexpr std::uint8_t kNullVector7 = 0x07;
constexpr std::uint8_t kTimerVector = 0x08;

}  // namespace

void TextWindows::text_at(int x, int y, std::string_view s, std::uint8_t attr, int width) {
  auto& screen = machine_.screen();
  auto chars = screen.character_plane();
  auto attrs = screen.attribute_plane();
  std::size_t p = 2 * (80 * static_cast<std::size_t>(y) + static_cast<std::size_t>(x));
  // Video memory is one linear plane: a text that runs past a row goes on in the next one,
  // and nothing is written past the end of the plane.
  auto store = [&](platform::CellCode code) {
    if (p + 1 < chars.size()) {
      chars[p] = code.first;
      chars[p + 1] = code.second;
      attrs[p] = attr;
    }
    p += 2;
  };
  std::size_t i = 0;
  while (i < s.size() && s[i] != 0 && width != 0) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (platform::sjis::is_lead(b)) {
      if (i + 1 >= s.size() || s[i + 1] == 0) break;
      const auto code = platform::full_width_code(b, static_cast<std::uint8_t>(s[i + 1]));
      store(code);
      store(code);
      width -= 2;
      i += 2;
    } else {
      store(platform::one_byte_code(b));
      width -= 1;
      i += 1;
    }
  }
  while (width > 0) {
    store(platform::kBlankCode);
    --width;
  }
}

void TextWindows::rows_save(int row, int slot) {
  const auto& screen = machine_.screen();
  const auto chars = screen.character_plane();
  const auto attrs = screen.attribute_plane();
  for (int i = 0; i < kSavedRows * kRowBytes; ++i) {
    const std::size_t a = static_cast<std::size_t>(kRowBytes * row + i);
    if (a >= chars.size()) break;
    row_save_area_[4 * i + 2 * slot] = chars[a];
    row_save_area_[4 * i + 2 * slot + 1] = attrs[a];
  }
}

void TextWindows::rows_restore(int row, int slot) {
  auto& screen = machine_.screen();
  auto chars = screen.character_plane();
  auto attrs = screen.attribute_plane();
  for (int i = 0; i < kSavedRows * kRowBytes; ++i) {
    const std::size_t a = static_cast<std::size_t>(kRowBytes * row + i);
    if (a >= chars.size()) break;
    chars[a] = row_save_area_[4 * i + 2 * slot];
    attrs[a] = row_save_area_[4 * i + 2 * slot + 1];
  }
}

void TextWindows::wait_second() {
  auto& vectors = machine_.vectors();
  const auto saved6 = vectors.get(kNullVector6);
  const auto saved7 = vectors.get(kNullVector7);
  const auto saved8 = vectors.get(kTimerVector);
  // The null handler keeps the STOP and COPY keys from acting while the wait hooks the timer.
  const auto null_handler = platform::make_handler([] {});
  vectors.set(kNullVector6, null_handler);
  std::uint16_t tick_flag = 0;
  const auto tick_handler = platform::make_handler([&] {
    tick_flag = 0;
    vectors.set(kTimerVector, saved8);
    vectors.raise(kTimerVector);  // the normal timer handler runs for this tick
  });
  for (int pass = 0; pass < kTicksPerSecond; ++pass) {
    tick_flag = 1;
    vectors.set(kTimerVector, tick_handler);
    machine_.bios().start_interval_timer(1, [null_handler] { (*null_handler)(); });
    while (tick_flag != 0) machine_.wait_for_timer();
  }
  vectors.set(kNullVector6, saved6);
  vectors.set(kNullVector7, saved7);
}

}  // namespace frame
