// The title screen: the program's name in block letters, the version, a tagline and a
// marquee that runs until any key.
#pragma once

#include <string>
#include <vector>

namespace app {

// The text that scrolls along row 20 of the title screen.
extern const char* const kTitleMarquee;

// The rows of `words` in block letters (code page 437), letters one column apart and words
// four; `tall` picks the five-row letters, otherwise the three-row ones.
std::vector<std::string> BlockLetters(const std::string& words, bool tall);

// Shows the title screen and returns after a key, which it swallows.
void ShowTitle();

}  // namespace app
