// PC text attributes shown in each colour mode.
#include "host/terminal/color_map.h"

#include <gtest/gtest.h>

#include <string>

namespace zuntest {
namespace {

// Whether an SGR sequence sets a colour: a parameter 30 to 37, 40 to 47 or 90 to 97.
bool HasColourCode(const std::string& sgr) {
  // Walks the parameters between '[' and 'm', with `at` on the separator before the next one. In
  // "\x1b[22;25;27;34;40m" it passes 22, 25 and 27 and stops at 34. The default colours 39 and 49
  // do not count, since their second digit is above 7. A sequence that breaks off without ';' or
  // 'm' ends the search.
  std::size_t at = sgr.find('[');
  while (at != std::string::npos) {
    const std::size_t end = sgr.find_first_of(";m", at + 1);
    if (end == std::string::npos) break;
    const std::string param = sgr.substr(at + 1, end - at - 1);
    if (param.size() == 2 && std::string("349").find(param[0]) != std::string::npos &&
        param[1] >= '0' && param[1] <= '7') {
      return true;
    }
    at = sgr[end] == ';' ? end : std::string::npos;
  }
  return false;
}

TEST(ColorMap, ColourModesTable) {
  // Every DOS colour as a foreground and as a background, and blinking; DOS numbers blue 1
  // and red 4 where ANSI numbers them 4 and 1.
  struct Case {
    std::uint8_t attr;
    const char* what;
    const char* k16;
    const char* k8;
  };
  // The low three bits are the foreground, 8 makes it bright, the next three bits are the
  // background and 0x80 blinks. Bright foregrounds are 90 to 97 in k16, while k8 keeps 30 to 37
  // and adds bold. So 0x1F has background 1, blue, which is 44, and foreground 15, which is 97 in
  // k16 and bold with 37 in k8. Bold, blink and reverse are stated even when off, so that nothing
  // carries over from the cell before.
  const Case cases[] = {
      {0x00, "black on black", "\x1b[22;25;27;30;40m", "\x1b[22;25;27;30;40m"},
      {0x01, "blue on black", "\x1b[22;25;27;34;40m", "\x1b[22;25;27;34;40m"},
      {0x02, "green on black", "\x1b[22;25;27;32;40m", "\x1b[22;25;27;32;40m"},
      {0x03, "cyan on black", "\x1b[22;25;27;36;40m", "\x1b[22;25;27;36;40m"},
      {0x04, "red on black", "\x1b[22;25;27;31;40m", "\x1b[22;25;27;31;40m"},
      {0x05, "magenta on black", "\x1b[22;25;27;35;40m", "\x1b[22;25;27;35;40m"},
      {0x06, "brown on black", "\x1b[22;25;27;33;40m", "\x1b[22;25;27;33;40m"},
      {0x07, "grey on black", "\x1b[22;25;27;37;40m", "\x1b[22;25;27;37;40m"},
      {0x08, "dark grey on black", "\x1b[22;25;27;90;40m", "\x1b[1;25;27;30;40m"},
      {0x09, "light blue on black", "\x1b[22;25;27;94;40m", "\x1b[1;25;27;34;40m"},
      {0x0A, "light green on black", "\x1b[22;25;27;92;40m", "\x1b[1;25;27;32;40m"},
      {0x0B, "light cyan on black", "\x1b[22;25;27;96;40m", "\x1b[1;25;27;36;40m"},
      {0x0C, "light red on black", "\x1b[22;25;27;91;40m", "\x1b[1;25;27;31;40m"},
      {0x0D, "light magenta on black", "\x1b[22;25;27;95;40m", "\x1b[1;25;27;35;40m"},
      {0x0E, "yellow on black", "\x1b[22;25;27;93;40m", "\x1b[1;25;27;33;40m"},
      {0x0F, "white on black", "\x1b[22;25;27;97;40m", "\x1b[1;25;27;37;40m"},
      {0x10, "black on blue", "\x1b[22;25;27;30;44m", "\x1b[22;25;27;30;44m"},
      {0x20, "black on green", "\x1b[22;25;27;30;42m", "\x1b[22;25;27;30;42m"},
      {0x30, "black on cyan", "\x1b[22;25;27;30;46m", "\x1b[22;25;27;30;46m"},
      {0x40, "black on red", "\x1b[22;25;27;30;41m", "\x1b[22;25;27;30;41m"},
      {0x50, "black on magenta", "\x1b[22;25;27;30;45m", "\x1b[22;25;27;30;45m"},
      {0x60, "black on brown", "\x1b[22;25;27;30;43m", "\x1b[22;25;27;30;43m"},
      {0x70, "black on grey", "\x1b[22;25;27;30;47m", "\x1b[22;25;27;30;47m"},
      {0x87, "blinking grey on black", "\x1b[22;5;27;37;40m", "\x1b[22;5;27;37;40m"},
      {0xC7, "blinking grey on red", "\x1b[22;5;27;37;41m", "\x1b[22;5;27;37;41m"},
      {0xFF, "blinking white on grey", "\x1b[22;5;27;97;47m", "\x1b[1;5;27;37;47m"},
      {0x1F, "white on blue", "\x1b[22;25;27;97;44m", "\x1b[1;25;27;37;44m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::SgrFor(c.attr, host::ColorMode::k16), c.k16) << c.what;
    EXPECT_EQ(host::SgrFor(c.attr, host::ColorMode::k8), c.k8) << c.what;
  }
  // Without this, a HasColourCode that found nothing at all would let the loop below pass.
  ASSERT_TRUE(HasColourCode(host::SgrFor(0x07, host::ColorMode::k8)));  // the check can see one
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int attr = 0; attr < 256; ++attr) {
    const std::string mono = host::SgrFor(static_cast<std::uint8_t>(attr), host::ColorMode::kMono);
    EXPECT_FALSE(HasColourCode(mono)) << "colour in mono " << attr;
    // The third character tells bold from not bold: the sequence begins with 1 when bit 8 is set
    // and with 22 when it is not.
    EXPECT_EQ(mono.substr(0, 3) == "\x1b[1", (attr & 8) != 0) << attr;
  }
  // The first argument picks the mode, 256 giving k16 and -1 giving monochrome, but a second
  // argument of "1" forces monochrome even with 256.
  EXPECT_EQ(host::ChooseColorMode(256, nullptr), host::ColorMode::k16);
  EXPECT_EQ(host::ChooseColorMode(8, ""), host::ColorMode::k8);
  EXPECT_EQ(host::ChooseColorMode(256, "1"), host::ColorMode::kMono);
  EXPECT_EQ(host::ChooseColorMode(-1, nullptr), host::ColorMode::kMono);
}

// Monochrome has only bold, blink, reverse and underline; each sequence is bold, blink,
// reverse, underline, then the default colours.
TEST(ColorMap, MonochromeTable) {
  struct Case {
    std::uint8_t attr;
    const char* what;
    const char* sgr;
  };
  // On black neither reverse nor underline is used. On other backgrounds a foreground darker than
  // its background is reversed, and one as bright or brighter is underlined. Brightness decides,
  // not the colour number: red on green, 4 on 2, is reversed. Blinking cells on such backgrounds
  // are reversed even when light on dark, as 0x9F shows.
  const Case cases[] = {
      {0x07, "text, grey on black", "\x1b[22;25;27;24;39;49m"},
      {0x00, "black on black", "\x1b[22;25;27;24;39;49m"},
      {0x0F, "white on black", "\x1b[1;25;27;24;39;49m"},
      {0x87, "WAIT, blinking grey on black", "\x1b[22;5;27;24;39;49m"},
      {0x8F, "blinking white on black", "\x1b[1;5;27;24;39;49m"},
      {0x31, "menu item, blue on cyan", "\x1b[22;25;7;24;39;49m"},
      {0x3F, "hot key, white on cyan", "\x1b[1;25;27;4;39;49m"},
      {0x1B, "menu bar, light cyan on blue", "\x1b[1;25;27;4;39;49m"},
      {0xC7, "field mark, blinking grey on red", "\x1b[22;5;7;24;39;49m"},
      {0x17, "empty field cell, grey on blue", "\x1b[22;25;27;4;39;49m"},
      {0x10, "black on blue", "\x1b[22;25;7;24;39;49m"},
      {0x11, "blue on blue", "\x1b[22;25;27;4;39;49m"},
      {0x70, "black on grey", "\x1b[22;25;7;24;39;49m"},
      {0x77, "grey on grey", "\x1b[22;25;27;4;39;49m"},
      {0x78, "dark grey on grey", "\x1b[1;25;7;24;39;49m"},
      {0x4E, "yellow on red", "\x1b[1;25;27;4;39;49m"},
      {0x24, "red on green", "\x1b[22;25;7;24;39;49m"},
      {0x26, "brown on green", "\x1b[22;25;27;4;39;49m"},
      {0x62, "green on brown", "\x1b[22;25;7;24;39;49m"},
      {0xF0, "blinking black on grey", "\x1b[22;5;7;24;39;49m"},
      {0x9F, "blinking white on blue", "\x1b[1;5;7;24;39;49m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::SgrFor(c.attr, host::ColorMode::kMono), c.sgr) << c.what;
  }
  // Every cell on a non-black background stands out from black ones, even as a blank.
  for (int attr = 0; attr < 256; ++attr) {
    const std::string mono = host::SgrFor(static_cast<std::uint8_t>(attr), host::ColorMode::kMono);
    // The semicolons on both sides matter: 27 and 24, which switch reverse and underline off, also
    // contain a 7 and a 4.
    const bool marked =
        mono.find(";7;") != std::string::npos || mono.find(";4;") != std::string::npos;
    // Holds in both directions, so a cell on black must not be marked either. The mask drops the
    // blink bit: 0x87 has background 0 and stays unmarked, while 0x9F has background 1 and is
    // marked.
    EXPECT_EQ(marked, ((attr >> 4) & 7) != 0) << attr;
  }
}

}  // namespace
}  // namespace zuntest
