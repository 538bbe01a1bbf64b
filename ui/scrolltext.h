// A marquee: text runs right to left through a one-row window until a key is pressed.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

// Scrolls `text` through row `row`, columns `col` to `col` + `width` - 1, one character
// each 0.1 s, in the current colours, until a key comes. On return `text` holds that key
// (two bytes for an extended key) and the window is blank. Refused parameters put their
// message into `text` at once, with nothing shown and no key read.
void ScrollText(std::string& text, const std::int16_t& row, const std::int16_t& col,
                const std::int16_t& width);

}  // namespace ui
