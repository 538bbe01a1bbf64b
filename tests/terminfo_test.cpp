// The terminal's strings from its terminfo entry, and the locale's character set.
#include "host/terminal/terminfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/test_support.h"

namespace zuntest {
namespace {

// The locale's character set as the environment names it, whether or not it is installed.
TEST(Terminfo, LocaleCharacterSet) {
  struct Case {
    const char *lc_all, *lc_ctype, *lang;
    bool utf8;
  };
  // The rows pin the order LC_ALL, LC_CTYPE, LANG: LC_ALL=C beats LANG=C.UTF-8 and gives false. A
  // null pointer leaves a variable unset, while "" sets it empty, and both must fall through to
  // the next name.
  const Case cases[] = {
      {nullptr, nullptr, "C.UTF-8", true},       {nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, false},        {"C", nullptr, "C.UTF-8", false},
      {nullptr, "C.UTF-8", "C", true},           {"", "", "C.UTF-8", true},
      {nullptr, nullptr, "xx_YY.utf8", true},    {nullptr, nullptr, "xx_YY.ISO-8859-1", false},
      {nullptr, nullptr, "xx_YY.UTF-8@x", true},
  };
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  // Holds copies, since setenv may invalidate what getenv returned; an empty optional means the
  // variable was unset, which differs from set but empty.
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i) {
    if (const char* v = std::getenv(names[i])) saved[i] = v;
  }
  for (const Case& c : cases) {
    const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
    std::string shown;
    for (int i = 0; i < 3; ++i) {
      if (values[i] == nullptr) {
        ::unsetenv(names[i]);
      } else {
        ::setenv(names[i], values[i], 1);
        shown += std::string(names[i]) + "=" + values[i] + " ";
      }
    }
    EXPECT_EQ(host::LocaleIsUtf8(), c.utf8) << shown;
  }
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

// The strings are the terminal's own, padding removed; vt100 pads its moves with $<5>.
TEST(Terminfo, StringsComeFromTheEntryWithoutPadding) {
  const std::optional<std::string> term =
      std::getenv("TERM") ? std::optional<std::string>(std::getenv("TERM")) : std::nullopt;
  ::setenv("TERM", "vt100", 1);
  const int fd = ::open("/dev/null", O_RDWR);
  const host::TerminalInfo info = host::ReadTerminfo(fd);
  ::close(fd);
  if (term) {
    ::setenv("TERM", term->c_str(), 1);
  } else {
    ::unsetenv("TERM");
  }
  ASSERT_TRUE(info.can_move_cursor);
  ASSERT_TRUE(info.strings.move);
  EXPECT_EQ(info.strings.move(1, 1), "\x1b[1;1H");
  EXPECT_EQ(info.strings.move(25, 80), "\x1b[25;80H");
  EXPECT_EQ(info.strings.smacs, "\x0e");
  EXPECT_EQ(info.strings.rmacs, "\x0f");
  EXPECT_EQ(info.strings.enacs, "\x1b(B\x1b)0");
  EXPECT_EQ(info.strings.sgr0, "\x1b[m\x0f");
  EXPECT_LT(info.colors, 8);  // vt100 has no colours
  EXPECT_EQ(host::FormatCursorMove(info.strings.cup, 30, 120), "\x1b[30;120H");
}

// Which capabilities tiparm may format with numbers: only parameters it is given, each of
// them used, none taken as a string, no code it does not know.
TEST(Terminfo, CapabilitiesAreCheckedBeforeTheyAreFormatted) {
  struct Case {
    const char* value;
    int count;
    bool usable;
  };
  const Case cases[] = {
      {"\\E[%i%p1%d;%p2%dH", 2, true},
      {"\\E[%p1%{30}%+%dm", 1, true},
      {"\\E[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", 1, true},
      {"\\E[%p1%'0'%+%c", 1, true},
      {"\\E&a%p2%dc%p1%dY", 2, true},
      {"\\E[%i%p1%03d;%p2%:-3dH", 2, true},
      {"%p1%Pa%ga%d%%", 1, true},
      {"\\E[m", 0, true},
      {"\\E[%p1%s;%p2%dH", 2, false},  // a number taken for a string's address
      {"\\E[%i%p1%:-3s;%p2%dH", 2, false},
      {"\\E[%p1%lm", 1, false},          // a string's length
      {"\\E[%i%p1%dH", 2, false},        // the column missing
      {"\\E[%i%p1%d;%p3%dH", 2, false},  // a parameter it is not given
      {"\\E[%p0%dm", 1, false},
      {"\\E[3%p1%", 1, false},       // cut
      {"\\E[%p1%5000dm", 1, false},  // wider than any screen
      {"\\E[%p1%{12m", 1, false},
      {"\\E[%p1%'am", 1, false},
      {"\\E[%p1%Qm", 1, false},  // no such code
      {"\\E[?2004h%p1%d", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::TakesNumbers(c.value, c.count), c.usable) << c.value << " with " << c.count;
  }
  EXPECT_FALSE(host::TakesNumbers(nullptr, 0));
}

}  // namespace
}  // namespace zuntest
