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

// What a terminal shows for attribute `attr` in `mode`, whatever strings say it: the one
// home of the rule that SgrFor spells in ANSI and the screen diff in a terminal's own
// strings. In 16 colours a bright foreground is ANSI 8 to 15; in 8 it is bold on ANSI 0 to
// 7; monochrome is MonoFor's, in the terminal's default colours.
struct TerminalLook {
  bool bold, blink, reverse, underline;
  int foreground;  // ANSI index 0 to 15; -1 for the terminal's default
  int background;  // ANSI index 0 to 7; -1 for the terminal's default
};
TerminalLook LookOfAttribute(std::uint8_t attr, ColorMode mode);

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
