// The window's own 32 x 32 icon, drawn at compile time: a white "N" on the product's indigo.
#pragma once

#include <array>
#include <cstdint>

namespace nolvex::app {

inline constexpr int kWindowIconSize = 32;

// 8-bit RGBA, row by row, fully opaque.
const std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>& window_icon_rgba();

}  // namespace nolvex::app
