#include "host/terminal/color_map.h"

namespace host {
namespace {

// Perceived lightness of the 16 VGA text colours, for monochrome.
constexpr int kLightness[16] = {0,  19,  100, 119, 51,  70,  110, 170,
                                85, 104, 184, 203, 136, 155, 235, 255};

}  // namespace

ColorMode ChooseColorMode(int colors, const char* no_color) {
  if (no_color != nullptr && no_color[0] != '\0') return ColorMode::kMono;
  if (colors >= 16) return ColorMode::k16;
  if (colors >= 8) return ColorMode::k8;
  return ColorMode::kMono;
}

int AnsiIndex(int dos_index) {
  return ((dos_index & 1) << 2) | (dos_index & 2) | ((dos_index & 4) >> 2);
}

MonoLook MonoFor(std::uint8_t attr) {
  const int fg = attr & 15;
  const int bg = (attr >> 4) & 7;
  const bool blink = (attr & 128) != 0;
  // A non-black background shows: reverse if lighter than the text or blinking, else underline.
  const bool reverse = bg != 0 && (kLightness[bg] > kLightness[fg] || blink);
  return {fg >= 8, blink, reverse, bg != 0 && !reverse};
}

TerminalLook LookOfAttribute(std::uint8_t attr, ColorMode mode) {
  if (mode == ColorMode::kMono) {
    const MonoLook mono = MonoFor(attr);
    return {mono.bold, mono.blink, mono.reverse, mono.underline, -1, -1};
  }
  const int fg = attr & 15;
  const bool blink = (attr & 128) != 0;
  const int background = AnsiIndex((attr >> 4) & 7);
  if (mode == ColorMode::k16) {
    return {false,     blink, false, false, fg >= 8 ? 8 + AnsiIndex(fg - 8) : AnsiIndex(fg),
            background};
  }
  return {fg >= 8, blink, false, false, AnsiIndex(fg & 7), background};
}

std::string SgrFor(std::uint8_t attr, ColorMode mode) {
  const TerminalLook look = LookOfAttribute(attr, mode);
  std::string sgr = "\x1b[";
  sgr += look.bold ? "1" : "22";
  sgr += look.blink ? ";5" : ";25";
  sgr += look.reverse ? ";7" : ";27";
  if (mode == ColorMode::kMono) {
    // Colour never underlines, so only monochrome's sequences need to say it.
    sgr += look.underline ? ";4" : ";24";
    return sgr + ";39;49m";
  }
  const int fg = look.foreground;
  sgr += ";" + std::to_string(fg >= 8 ? 90 + fg - 8 : 30 + fg);
  sgr += ";" + std::to_string(40 + look.background) + "m";
  return sgr;
}

}  // namespace host
