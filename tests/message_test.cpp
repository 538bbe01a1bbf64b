// Messages written outside the screen break between words, for the terminal's width.
#include "host/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuntest {
namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  return joined;
}

constexpr const char* kTooSmall =
    "zuncolor needs a terminal of at least 80 x 25; this one is 60 x 20.";
constexpr const char* kDumb =
    "zuncolor: the terminal type 'dumb' cannot move the cursor; a full-screen terminal is "
    "needed";
constexpr const char* kStopped =
    "zuncolor: CHANGE stopped after record 17708 of 1 to 32766; KORV.BAK holds the file as it "
    "was loaded; zuncolor --undo puts it back";

TEST(WrapWords, Table) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {kTooSmall, 40, {"zuncolor needs a terminal of at least 80", "x 25; this one is 60 x 20."}},
      {kTooSmall, 60, {"zuncolor needs a terminal of at least 80 x 25; this one is", "60 x 20."}},
      {kTooSmall, 79, {kTooSmall}},
      {kDumb,
       40,
       {"zuncolor: the terminal type 'dumb'", "cannot move the cursor; a full-screen",
        "terminal is needed"}},
      {kDumb,
       60,
       {"zuncolor: the terminal type 'dumb' cannot move the cursor; a",
        "full-screen terminal is needed"}},
      {kDumb,
       79,
       {"zuncolor: the terminal type 'dumb' cannot move the cursor; a full-screen",
        "terminal is needed"}},
      {kStopped,
       40,
       {"zuncolor: CHANGE stopped after record", "17708 of 1 to 32766; KORV.BAK holds the",
        "file as it was loaded; zuncolor --undo", "puts it back"}},
      {kStopped,
       60,
       {"zuncolor: CHANGE stopped after record 17708 of 1 to 32766;",
        "KORV.BAK holds the file as it was loaded; zuncolor --undo", "puts it back"}},
      {kStopped,
       79,
       {"zuncolor: CHANGE stopped after record 17708 of 1 to 32766; KORV.BAK holds the",
        "file as it was loaded; zuncolor --undo puts it back"}},
      // A line that fills the width exactly, and one a column longer.
      {"abc def", 7, {"abc def"}},
      {"abc defg", 7, {"abc", "defg"}},
      // Blanks inside a line stay; at a break and at the ends they go.
      {"  a  b   ", 10, {"a  b"}},
      {"ab   cd", 3, {"ab", "cd"}},
      // A word wider than a line is cut where the line ends.
      {"ab abcdefghijkl  x", 5, {"ab", "abcde", "fghij", "kl  x"}},
      {"", 40, {""}},
      // No width: the text as it is.
      {kStopped, 0, {kStopped}},
      {" a ", -1, {" a "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::WrapWords(c.text, c.width), Lines(c.lines))
        << "width " << c.width << ", text '" << c.text << "'";
  }
}

}  // namespace
}  // namespace zuntest
