#include "app/window_icon.hpp"

namespace nolvex::app {
namespace {

constexpr bool letter_n(int x, int y) {
  if (y < 7 || y > 24) return false;
  if ((x >= 8 && x <= 11) || (x >= 20 && x <= 23)) return true;
  // The diagonal runs from the top of the left stem to the bottom of the right one, four pixels wide.
  int centre = 8 + (y - 7) * 15 / 17;
  return x >= centre && x <= centre + 3;
}

constexpr std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> draw() {
  std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> px{};
  for (int y = 0; y < kWindowIconSize; ++y)
    for (int x = 0; x < kWindowIconSize; ++x) {
      auto* p = &px[(y * kWindowIconSize + x) * 4];
      bool ink = letter_n(x, y);
      p[0] = ink ? 0xff : 0x3b;
      p[1] = ink ? 0xff : 0x3f;
      p[2] = ink ? 0xff : 0x9e;
      p[3] = 0xff;
    }
  return px;
}

constexpr auto kIcon = draw();

}  // namespace

const std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>& window_icon_rgba() { return kIcon; }

}  // namespace nolvex::app
