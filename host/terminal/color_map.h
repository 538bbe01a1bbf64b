// PC text attributes to terminal SGR sequences.
#pragma once

#include <cstdint>
#include <string>

namespace host {

enum class ColorMode { k16, k8, kMono };

// The colour mode for a terminal with `colors` colours (terminfo), with NO_COLOR's value.
ColorMode ChooseColorMode(int colors, const char* no_color);

// The ANSI colour index (0 to 7) of a DOS colour index: bits 0 and 2 swapped.
int AnsiIndex(int dos_index);

// How monochrome shows attribute `attr` (the rule SgrFor describes).
struct MonoLook {
  bool bold, blink, reverse, underline;
};
MonoLook MonoFor(std::uint8_t attr);

// The complete SGR sequence that shows attribute `attr`: foreground bits 0 to 3, background
// bits 4 to 6, blink bit 7. Each sequence sets every property, so none leaks from the last.
// Monochrome: bright text is bold and blink blinks; a black background is plain, and any
// other must show even on a blank: reverse video where it is lighter than the text or the
// cell blinks (a blank cell cannot show its blink, and the field's mark blinks on red),
// otherwise underline. So the menu's items (blue on cyan) are reversed while its bar and hot
// keys (bright on blue, white on cyan) are underlined, and the field's mark is a reversed
// cell among underlined empty ones.
std::string SgrFor(std::uint8_t attr, ColorMode mode);

}  // namespace host
