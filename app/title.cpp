/*
 * Draws the title screen: large lettering, a tagline on a dotted line and a marquee. BlockLetters
 * joins letter shapes side by side into rows, and ShowTitle writes them from top to bottom, so the
 * lines written earlier fix where later ones land. Shapes are kept as UTF-8 and converted to code
 * page 437 when joined, which makes one byte equal one screen column.
 */
#include "app/title.h"

#include <map>
#include <string_view>

#include "console/console.h"
#include "host/cp437.h"
#include "ui/scrolltext.h"

namespace app {

const char* const kTitleMarquee =
    "Gives every user on the board the colours of record 0 in one pass.  LOAD FILE backs "
    "USER.LST up to KORV.BAK, WHO TO CHANGE picks records (* is all), CHANGE writes "
    "them and UNDO puts the backup back.";

namespace {

// The letter shapes. Each letter is its rows, all of one width.
const std::map<char, std::vector<std::string_view>>& TallLetters() {
  static const std::map<char, std::vector<std::string_view>> letters = {
      {'A', {"╓╖", "║║", "╟╢", "║║", "╨╨"}},      {'B', {"╥╖", "║║", "╟╢", "║║", "╨╜"}},
      {'C', {"╓─", "║ ", "║ ", "║ ", "╙─"}},      {'D', {"╥╖", "║║", "║║", "║║", "╨╜"}},
      {'E', {"╓─", "║ ", "╟─", "║ ", "╙─"}},      {'G', {"╓─", "║ ", "║╥", "║║", "╙╜"}},
      {'I', {"╥", "║", "║", "║", "╨"}},           {'L', {"╥ ", "║ ", "║ ", "║ ", "╙─"}},
      {'N', {"╥╖╥", "║║║", "║╙╢", "║ ║", "╨ ╨"}}, {'O', {"╓╖", "║║", "║║", "║║", "╙╜"}},
      {'R', {"╥╖", "║║", "╟╜", "║║", "╨╨"}},      {'T', {"─╥─", " ║ ", " ║ ", " ║ ", " ╨ "}},
      {'U', {"╥╥", "║║", "║║", "║║", "╙╜"}},      {'Z', {"─╖", " ║", "╓╜", "║ ", "╙─"}},
  };
  return letters;
}

const std::map<char, std::vector<std::string_view>>& ShortLetters() {
  static const std::map<char, std::vector<std::string_view>> letters = {
      {'A', {"╓╖", "╟╢", "╨╨"}}, {'C', {"╓─", "║ ", "╙─"}}, {'F', {"╓─", "╟─", "╨ "}},
      {'L', {"╥ ", "║ ", "╙─"}}, {'O', {"╓╖", "║║", "╙╜"}}, {'R', {"╥╖", "╟╜", "╨║"}},
      {'S', {"╓─", "╙╖", "─╜"}},
  };
  return letters;
}

constexpr int kLetterGap = 1;
constexpr int kWordGap = 4;

}  // namespace

// The two maps hold just the letters the title uses; at() throws std::out_of_range for another
// character, so new wording needs its shapes added first.
std::vector<std::string> BlockLetters(const std::string& words, bool tall) {
  const auto& letters = tall ? TallLetters() : ShortLetters();
  const std::size_t height = tall ? 5 : 3;
  std::vector<std::string> rows(height);
  bool first = true;
  bool after_blank = false;
  for (char c : words) {
    if (c == ' ') {
      after_blank = true;
      continue;
    }
    // The gap goes in before a letter, so none trails the last one, and a run of blanks counts as
    // a single word gap.
    if (!first) {
      for (std::string& row : rows) row.append(after_blank ? kWordGap : kLetterGap, ' ');
    }
    const auto& shape = letters.at(c);
    for (std::size_t r = 0; r < height; ++r) rows[r] += host::Utf8ToCp437(shape[r]);
    first = false;
    after_blank = false;
  }
  return rows;
}

void ShowTitle() {
  constexpr int kTaglineFirst = 15;
  constexpr int kTaglineLast = 61;
  console::ClearScreen();
  console::Locate(5, 1);
  for (const std::string& row : BlockLetters("ZUN GLOBAL COLOR EDITOR", true))
    console::WriteLine(row);
  console::WriteLine("  (version 2.6)");
  // The lettering fills rows 5 to 9 and the version row 10; these blanks bring the tagline to rows
  // 16 to 18.
  for (int row = 11; row <= 15; ++row) console::WriteLine();

  std::vector<std::string> tagline = BlockLetters("COLORS FOR ALL", false);
  const int width = static_cast<int>(tagline[0].size());
  // Centres the tagline in columns 15 to 61: its 41 columns leave 6 of 47 over, so it starts at 15
  // + 3 = 18.
  const int first = kTaglineFirst + (kTaglineLast - kTaglineFirst + 1 - width) / 2;
  for (std::size_t r = 0; r < tagline.size(); ++r) {
    const bool middle = r == 1;
    std::string line(kTaglineFirst - 1, ' ');
    for (int col = kTaglineFirst; col <= kTaglineLast; ++col) {
      const int i = col - first;
      const bool in_letters = i >= 0 && i < width;
      // A column is a gap when no row of the tagline draws in it.
      bool gap = true;
      if (in_letters) {
        for (const std::string& other : tagline) gap = gap && other[i] == ' ';
      }
      // Dots fill the middle row beside the tagline and in the gaps between letters. A blank
      // inside a letter, such as the right half of C's middle row, stays blank because C's top row
      // draws in that column.
      if (in_letters && !(middle && gap)) {
        line += tagline[r][i];
      } else {
        line += middle ? '.' : ' ';
      }
    }
    console::WriteLine(line);
  }
  console::WriteLine();
  console::WriteLine(std::string(32, ' ') + "HIT ANY KEY");

  std::string text = kTitleMarquee;
  ui::ScrollText(text, 20, 18, 40);
}

}  // namespace app
