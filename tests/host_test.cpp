// The host pieces: code page 437, key decoding, colour mapping, DOS paths, COPY and the
// frame alarm.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "host/color_map.h"
#include "host/cp437.h"
#include "host/dos_files.h"
#include "host/frame_pacer.h"
#include "host/key_decoder.h"
#include "host/screen_diff.h"
#include "host/terminfo.h"
#include "host/testing/scripted_host.h"
#include "tests/test_support.h"

namespace zuntest {
namespace {

// Checks the host layer by comparing its results with fixed tables and with iconv, terminfo and
// the real file system. Typed bytes go in through the key decoder, screens come out as escape
// strings from a diff of two screens, and copies run in a temporary directory that stands for
// drive C. Most tests build their own decoder, screen or directory, so they share no state; the
// terminfo tests change environment variables and put them back. The copy tests look at the files
// left on disk as well as at the report, and the pacer tests measure real time.
TEST(Cp437, TableMatchesIconv) {
  iconv_t cd = ::iconv_open("UTF-8", "CP437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    // iconv reads 0x7F as the DEL control character, while the table holds a glyph there, which
    // the next test checks. The loop starts at 0x20 for the same reason: below it the table has
    // glyphs where iconv has controls.
    if (byte == 0x7F) continue;
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* in_ptr = in;
    char* out_ptr = out;
    // iconv moves the pointers and counts down the bytes left, so both are set up again for each
    // byte. The length written is sizeof out - out_left: a three-byte glyph leaves 5 of 8.
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1));
    std::string ours;
    host::AppendUtf8(host::Cp437Table()[byte], ours);
    EXPECT_EQ(ours, std::string(out, sizeof out - out_left)) << "byte " << byte;
  }
  ::iconv_close(cd);
}

TEST(Cp437, ControlGlyphsAndBlanks) {
  EXPECT_EQ(host::Cp437ToUtf8("\x01\x1f\x7f"), "☺▼⌂");
  EXPECT_EQ(host::Cp437ToUtf8(std::string(1, '\0')), " ");
  // A code below 0x20 sent to a terminal would act as a control instead of drawing, so byte 0
  // becomes a blank and the rest of the low bytes become glyphs.
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_GE(host::Cp437Table()[byte], 0x20u) << "no raw control byte reaches the terminal";
  }
  // The reverse lookup returns an optional, because a code point such as the euro sign has no byte
  // in this code page; the key decoder cases below expect such a typed character to vanish.
  EXPECT_EQ(host::Cp437FromCodePoint(U'é'), 0x82);
  EXPECT_EQ(host::Cp437FromCodePoint(U'A'), 'A');
  EXPECT_FALSE(host::Cp437FromCodePoint(U'€').has_value());
}

// Each string stands for one read from the terminal, so a sequence may be cut anywhere between two
// strings and the decoder has to hold the first part. With then_time_out the decoder is told that
// the default delay has passed, which is just long enough to settle what is still held.
std::vector<host::Key> Decode(host::KeyDecoder& decoder, std::initializer_list<std::string> reads,
                              bool then_time_out = false) {
  std::vector<host::Key> keys;
  for (const std::string& bytes : reads) decoder.Feed(bytes, keys);
  if (then_time_out) decoder.Settle(host::KeyDecoder::kDefaultEscDelay_ms, keys);
  return keys;
}

TEST(KeyDecoder, SequencesOfEachFamily) {
  using host::Scan;
  // Terminals send different bytes for the same key, so several rows give one scan code: Home
  // comes as ESC [ H, ESC O H, ESC [ 1 ~ and ESC [ 7 ~. Modifiers are dropped, so ESC [ 1 ; 5 A is
  // still a plain Up.
  const std::pair<std::string, Scan> cases[] = {
      {"\x1b[A", Scan::kUp},     {"\x1b[B", Scan::kDown},  {"\x1b[C", Scan::kRight},
      {"\x1b[D", Scan::kLeft},  // xterm, normal
      {"\x1bOA", Scan::kUp},     {"\x1bOB", Scan::kDown},  {"\x1bOC", Scan::kRight},
      {"\x1bOD", Scan::kLeft},  // application
      {"\x1b[1;5A", Scan::kUp},  {"\x1b[H", Scan::kHome},  {"\x1b[F", Scan::kEnd},
      {"\x1bOH", Scan::kHome},   {"\x1bOF", Scan::kEnd},   {"\x1b[1~", Scan::kHome},
      {"\x1b[4~", Scan::kEnd},   {"\x1b[7~", Scan::kHome}, {"\x1b[8~", Scan::kEnd},  // VT220, rxvt
      {"\x1b[2~", Scan::kIns},   {"\x1b[3~", Scan::kDel},  {"\x1b[5~", Scan::kPgUp},
      {"\x1b[6~", Scan::kPgDn},  {"\x1bOP", Scan::kF1},    {"\x1bOQ", Scan::kF2},
      {"\x1bOR", Scan::kF3},     {"\x1bOS", Scan::kF4},    {"\x1b[11~", Scan::kF1},
      {"\x1b[12~", Scan::kF2},   {"\x1b[15~", Scan::kF5},  {"\x1b[17~", Scan::kF6},
      {"\x1b[18~", Scan::kF7},   {"\x1b[19~", Scan::kF8},  {"\x1b[20~", Scan::kF9},
      {"\x1b[21~", Scan::kF10},  {"\x1b[[A", Scan::kF1},   {"\x1b[[E", Scan::kF5},
      {"\x1b[3;2~", Scan::kDel}, {"\x1b[2$", Scan::kIns},  // Linux, rxvt
  };
  for (const auto& [sequence, scan] : cases) {
    host::KeyDecoder decoder;
    // Comparing with a list of exactly one key also catches leftover bytes that come out as extra
    // keys. The message leaves off the ESC byte, so a failure does not send a live sequence to the
    // terminal.
    EXPECT_EQ(Decode(decoder, {sequence}), std::vector<host::Key>{host::Key::Extended(scan)})
        << "sequence ESC" << sequence.substr(1);
  }
}

TEST(KeyDecoder, PlainKeysSplitReadsEscAndUnknowns) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    // When set, the decoder is told after the last read that the default delay has gone by;
    // otherwise a held prefix simply stays held and gives no key.
    bool time_out;
    std::vector<host::Key> keys;
  };
  // Enter gives CR whether it arrives as CR or LF, and both DEL and BS give backspace. An unknown
  // sequence is swallowed up to its final byte, so ESC [ 5 z q leaves just q; dropping fewer bytes
  // would type stray characters into a field. ESC followed by a letter loses both, so ESC x y
  // leaves y.
  const Case cases[] = {
      {"Enter as CR", {"\r"}, false, {"\r"}},
      {"Enter as LF", {"\n"}, false, {"\r"}},
      {"Backspace as DEL", {"\x7f"}, false, {"\b"}},
      {"Backspace as BS", {"\x08"}, false, {"\b"}},
      {"Tab", {"\t"}, false, {"\t"}},
      {"letters", {"aZ9 "}, false, {"a", "Z", "9", " "}},
      {"split arrow", {"\x1b", "[", "A"}, false, {host::Key::Extended(host::Scan::kUp)}},
      {"split F5", {"\x1b[1", "5~"}, false, {host::Key::Extended(host::Scan::kF5)}},
      {"lone Esc waits", {"\x1b"}, false, {}},
      {"lone Esc after the time-out", {"\x1b"}, true, {"\x1b"}},
      {"Esc Esc", {"\x1b\x1b"}, true, {"\x1b", "\x1b"}},
      {"unknown CSI dropped whole", {"\x1b[99~x"}, false, {"x"}},
      {"unknown CSI final dropped", {"\x1b[5zq"}, false, {"q"}},
      {"F12 is no DOS key", {"\x1b[24~"}, false, {}},
      {"Alt key dropped", {"\x1bxy"}, false, {"y"}},
      {"partial sequence dropped on time-out", {"\x1b[1;"}, true, {}},
      {"UTF-8 to code page 437", {"é"}, false, {"\x82"}},
      {"UTF-8 split", {"\xc3", "\xa9"}, false, {"\x82"}},
      {"UTF-8 without a CP437 byte ignored", {"€a"}, false, {"a"}},
      {"box drawing typed", {"║"}, false, {"\xba"}},
      {"keys after a sequence", {"\x1b[Bw"}, false, {host::Key::Extended(host::Scan::kDown), "w"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::KeyDecoder decoder;
    std::vector<host::Key> keys;
    for (const std::string& bytes : c.reads) decoder.Feed(bytes, keys);
    if (c.time_out) decoder.Settle(host::KeyDecoder::kDefaultEscDelay_ms, keys);
    EXPECT_EQ(keys, c.keys);
    // After the time-out nothing may remain held, whether it became an Esc key or was thrown away
    // as a partial sequence; otherwise the next key typed would be joined to old bytes.
    if (c.time_out) {
      EXPECT_FALSE(decoder.Pending());
    }
  }
}

TEST(KeyDecoder, TerminfoStringsAreAdded) {
  // The first string is an addition. The second, ESC [ 2 ~, is Ins in the built-in table, so
  // getting Del for it shows that a string passed in wins over the built-in meaning.
  host::KeyDecoder decoder({{"\x1b[@", host::Key::Extended(host::Scan::kIns)},
                            {"\x1b[2~", host::Key::Extended(host::Scan::kDel)}});
  EXPECT_EQ(Decode(decoder, {"\x1b[@"}),
            std::vector<host::Key>{host::Key::Extended(host::Scan::kIns)});
  EXPECT_EQ(Decode(decoder, {"\x1b[2~"}),
            std::vector<host::Key>{host::Key::Extended(host::Scan::kDel)});
}

TEST(KeyDecoder, LoneEscWaitsForTheDelay) {
  struct Case {
    const char* escdelay;  // the variable's value; nullptr when unset
    double idle_ms;        // time since the last byte when the decoder is asked again
    bool settled;
  };
  // The delay is reached when the idle time equals it: with 100, 99.5 ms still waits and 100 ms
  // settles. Unset, empty, non-numeric and negative values fall back to 50, and so does 25x, which
  // is why 26 ms is not enough there. A plain 0 is accepted and settles at once.
  const Case cases[] = {
      {nullptr, 49.9, false}, {nullptr, 50, true}, {"", 49, false},    {"", 50, true},
      {"100", 99.5, false},   {"100", 100, true},  {"0", 0, true},     {"abc", 49, false},
      {"abc", 50, true},      {"-5", 49, false},   {"25x", 26, false}, {"10", 9.9, false},
      {"10", 10.1, true},
  };
  for (const Case& c : cases) {
    const int delay_ms = host::KeyDecoder::EscDelayFrom(c.escdelay);
    SCOPED_TRACE(testing::Message() << "ESCDELAY " << (c.escdelay ? c.escdelay : "unset")
                                    << " after " << c.idle_ms << " ms");
    host::KeyDecoder decoder({}, delay_ms);
    std::vector<host::Key> keys;
    decoder.Feed("\x1b", keys);
    // With no idle time yet, the whole delay is left. A caller can use this as the longest time to
    // wait for more input before settling.
    EXPECT_DOUBLE_EQ(decoder.MsLeft(0), delay_ms);
    decoder.Settle(c.idle_ms, keys);
    EXPECT_EQ(keys, c.settled ? std::vector<host::Key>{"\x1b"} : std::vector<host::Key>{});
    EXPECT_EQ(decoder.Pending(), !c.settled);
    // The rest of a sequence that comes within the delay still makes one key.
    if (!c.settled) {
      // The ESC is still held here, so these two bytes complete ESC [ A and give one Up. Had
      // Settle released the Esc early, the list would hold an Esc key first.
      decoder.Feed("[A", keys);
      EXPECT_EQ(keys, std::vector<host::Key>{host::Key::Extended(host::Scan::kUp)});
    }
  }
  EXPECT_EQ(host::KeyDecoder::EscDelayFrom("25x"), 50);
  // A negative result means that no time-out is running, which sets it apart from 0, where a held
  // Esc is due now.
  EXPECT_LT(host::KeyDecoder().MsLeft(0), 0);  // nothing pending
}

TEST(ScreenDiff, Table) {
  // The first three parameters switch bold, blink and reverse off, so the colours do not depend on
  // what was set before; 37 and 40 are then grey on black.
  const std::string grey = "\x1b[22;25;27;37;40m";
  const std::string red_on_blue = "\x1b[22;25;27;31;44m";
  const host::Screen blank;
  host::Screen one_cell = blank;
  one_cell.At(3, 5).ch = 'x';
  host::Screen colour_run = blank;
  // Attribute 0x14 has background 1 and foreground 4. DOS blue 1 is ANSI 4 and DOS red 4 is ANSI
  // 1, hence 44 and 31 in red_on_blue.
  for (int c = 10; c <= 12; ++c)
    colour_run.At(2, c) = {static_cast<std::uint8_t>('a' + c - 10), 0x14};
  // Columns 5 and 6 touch, so y follows x with no move, while the gap before column 9 needs one.
  // The colours are unchanged across the gap, so the SGR is not sent again.
  host::Screen two_runs = one_cell;
  two_runs.At(3, 6).ch = 'y';
  two_runs.At(3, 9).ch = 'z';
  host::Screen shown_cursor = blank;
  shown_cursor.cursor_visible = true;
  shown_cursor.cursor_row = 4;
  shown_cursor.cursor_col = 7;
  host::Screen moved_cursor = shown_cursor;
  moved_cursor.cursor_col = 8;
  // Writing the q leaves the terminal's cursor just after it, so the diff must end with a move
  // back to row 4, column 7, although the cursor itself did not change between the two screens.
  host::Screen drawn_under_cursor = shown_cursor;
  drawn_under_cursor.At(1, 1).ch = 'q';
  // Terminals differ in where the cursor stands after a character in the last column, so the f in
  // the next row must be reached by an explicit move and not by relying on the wrap.
  host::Screen last_column = blank;
  last_column.At(1, 80).ch = 'e';
  last_column.At(2, 1).ch = 'f';
  struct Case {
    const char* name;
    const host::Screen* old;
    const host::Screen* now;
    std::string bytes;
  };
  const Case cases[] = {
      {"unchanged screen", &blank, &blank, ""},
      {"one changed cell", &blank, &one_cell, "\x1b[3;5H" + grey + "x"},
      {"a colour run shares one SGR", &blank, &colour_run, "\x1b[2;10H" + red_on_blue + "abc"},
      {"adjacent cells need no move", &blank, &two_runs, "\x1b[3;5H" + grey + "xy\x1b[3;9Hz"},
      {"a cell back to blank", &one_cell, &blank, "\x1b[3;5H" + grey + " "},
      {"cursor shown", &blank, &shown_cursor, "\x1b[4;7H\x1b[?25h"},
      {"cursor hidden", &shown_cursor, &blank, "\x1b[?25l"},
      {"cursor moved", &shown_cursor, &moved_cursor, "\x1b[4;8H"},
      {"drawing puts a shown cursor back", &shown_cursor, &drawn_under_cursor,
       "\x1b[1;1H" + grey + "q\x1b[4;7H"},
      {"after column 80 the next row is reached by a move", &blank, &last_column,
       "\x1b[1;80H" + grey + "e\x1b[2;1Hf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::ScreenDiff(c.old, *c.now, host::ColorMode::k16), c.bytes) << c.name;
  }
  // Without a known old screen: a clear, then every cell in one run, the cursor hidden.
  const std::string full = host::ScreenDiff(nullptr, one_cell, host::ColorMode::k16);
  EXPECT_TRUE(full.starts_with("\x1b[0m\x1b[H\x1b[2J\x1b[1;1H" + grey)) << full;
  EXPECT_TRUE(full.ends_with("\x1b[?25l"));
  // The sum is 3 for reset, home and clear, 25 row moves, 1 SGR because the whole screen has one
  // colour, and 1 to hide the cursor: 30 escapes in all.
  EXPECT_EQ(std::count(full.begin(), full.end(), '\x1b'), 3 + 25 + 1 + 1);  // a move per row
  // The x sits in column 5 of its row, so four blanks come right before it; finding them shows
  // that unchanged blanks are written too when the old screen is unknown.
  EXPECT_NE(full.find("    x"), std::string::npos);
}

// A made-up terminal whose strings show what they are, to follow in the bytes.
host::TerminalStrings MarkedStrings() {
  host::TerminalStrings s;
  // The moves are stored row by row, so the one for row r and column c is at index (r - 1) *
  // kColumns + c - 1. Swapping the loops would send the cursor to the wrong cells.
  for (int r = 1; r <= host::kRows; ++r) {
    for (int c = 1; c <= host::kColumns; ++c) {
      s.moves.push_back("<" + std::to_string(r) + "," + std::to_string(c) + ">");
    }
  }
  s.clear = "<clear>";
  s.civis = "<civis>";
  s.cnorm = "<cnorm>";
  s.sgr0 = "<sgr0>";
  s.bold = "<bold>";
  s.blink = "<blink>";
  s.reverse = "<rev>";
  s.underline = "<smul>";
  for (int i = 0; i < 16; ++i) s.foreground[i] = "<fg" + std::to_string(i) + ">";
  for (int i = 0; i < 8; ++i) s.background[i] = "<bg" + std::to_string(i) + ">";
  s.smacs = "<smacs>";
  s.rmacs = "<rmacs>";
  s.enacs = "<enacs>";
  // The string is read in pairs, a standard key and then the byte this terminal wants for it: q is
  // sent as Q. A glyph whose key is not listed has to fall back to plain ASCII.
  s.acsc = "qQxXlLaA";  // lines and a shade; no solid block
  return s;
}

TEST(ScreenDiff, TheTerminalsOwnStrings) {
  const host::TerminalStrings strings = MarkedStrings();
  // The last argument says whether the terminal takes UTF-8. When it is false, glyphs go through
  // the alternate character set or ASCII, so the four outputs differ in glyphs, colours or both
  // for the same cells.
  const host::TerminalOutput utf8(strings, host::ColorMode::k16, true);
  const host::TerminalOutput ascii(strings, host::ColorMode::k16, false);
  const host::TerminalOutput eight(strings, host::ColorMode::k8, false);
  const host::TerminalOutput mono(strings, host::ColorMode::kMono, false);
  const host::Screen blank;
  host::Screen box = blank;
  // A corner, two lines, then text in the same colours, a line in others, an accent, a block.
  const std::uint8_t cells[] = {0xC9, 0xCD, 0xC4, 'a', 0xB3, 0x82, 0xDB, 0xB1};
  // 0x1E is yellow (14) on blue (1). 0x97 sets bit 7 for blinking, with background 1 and
  // foreground 7. The change after the fourth cell forces a second reset and a new set of
  // attributes.
  const std::uint8_t attrs[] = {0x1E, 0x1E, 0x1E, 0x1E, 0x97, 0x97, 0x97, 0x97};
  for (int i = 0; i < 8; ++i) box.At(2, 3 + i) = {cells[i], attrs[i]};
  host::Screen cursor = box;
  cursor.cursor_visible = true;
  cursor.cursor_row = 5;
  cursor.cursor_col = 6;
  struct Case {
    const char* name;
    const host::TerminalOutput& output;
    const host::Screen& old;
    const host::Screen& now;
    std::string bytes;
  };
  // In the alternate set, 0xC9 has key l and is sent as L, and both line bytes have key q and give
  // Q. The set must be left before the letter a, or the terminal would draw it as a shade. The
  // accented letter becomes e, and the solid block becomes # because its key is missing from acsc;
  // the shade 0xB1 has key a and gives A.
  const Case cases[] = {
      {"UTF-8", utf8, blank, box,
       "<2,3><sgr0><fg11><bg4>\u2554\u2550\u2500a<sgr0><blink><fg7><bg4>\u2502\u00e9\u2588"
       "\u2592"},
      // Yellow is bright brown, ANSI 3 made bright; DOS blue 1 is ANSI 4.
      {"alternate set", ascii, blank, box,
       "<2,3><sgr0><fg11><bg4><smacs>LQQ<rmacs>a<sgr0><blink><fg7><bg4><smacs>X<rmacs>e#"
       "<smacs>A<rmacs>"},
      {"8 colours", eight, blank, box,
       "<2,3><sgr0><bold><fg3><bg4><smacs>LQQ<rmacs>a<sgr0><blink><fg7><bg4><smacs>X<rmacs>e#"
       "<smacs>A<rmacs>"},
      // Blinking on blue: reverse; yellow on blue: bold and underlined.
      {"monochrome", mono, blank, box,
       "<2,3><sgr0><bold><smul><smacs>LQQ<rmacs>a<sgr0><blink><rev><smacs>X<rmacs>e#"
       "<smacs>A<rmacs>"},
      {"cursor shown", ascii, box, cursor, "<5,6><cnorm>"},
      {"cursor hidden", ascii, cursor, box, "<civis>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::ScreenDiff(&c.old, c.now, c.output), c.bytes) << c.name;
  }
  // With no old screen the terminal's state is unknown, so attributes and the alternate set are
  // switched off before clearing; leftovers could otherwise colour or garble the new screen.
  EXPECT_TRUE(host::ScreenDiff(nullptr, blank, ascii).starts_with("<sgr0><rmacs><clear><1,1>"));
  EXPECT_EQ(ascii.start, "<enacs><civis>");
  EXPECT_EQ(utf8.start, "<civis>");
  // On leaving, the attributes are reset, the alternate set is left and the cursor is shown again
  // on the last row. The line break then puts later output below the screen. The UTF-8 form has no
  // rmacs, as it never enters the set.
  EXPECT_EQ(ascii.restore, "<sgr0><rmacs><cnorm><25,1>\r\n");
  EXPECT_EQ(utf8.restore, "<sgr0><cnorm><25,1>\r\n");
}

TEST(Cp437, AsciiAndAlternateSetCoverEveryGlyph) {
  for (int byte = 0; byte < 256; ++byte) {
    // The fallback must be printable for all 256 bytes, because it is what gets drawn when neither
    // UTF-8 nor the alternate set can show a glyph.
    const char ascii = host::Cp437Ascii()[byte];
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F) << "byte " << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(ascii, byte);
    }
    // Shades, lines and blocks fill 0xB0 to 0xDF without a gap, so a key of 0 outside that range
    // means the byte has no alternate glyph and takes its ASCII form.
    const bool line_or_block = byte >= 0xB0 && byte <= 0xDF;
    EXPECT_EQ(host::Cp437AlternateKey()[byte] != 0, line_or_block) << "byte " << byte;
  }
  struct Case {
    std::uint8_t byte;
    char ascii, key;
  };
  // Single and double lines share a key, since the alternate set has one line style, but ASCII
  // keeps some of them apart: 0xCD is = and 0xC4 is -, though both have key q. Accented letters
  // have no key and lose the accent.
  const Case cases[] = {{0xC9, '+', 'l'}, {0xBB, '+', 'k'}, {0xC8, '+', 'm'}, {0xBC, '+', 'j'},
                        {0xCD, '=', 'q'}, {0xC4, '-', 'q'}, {0xBA, '|', 'x'}, {0xB3, '|', 'x'},
                        {0xC5, '+', 'n'}, {0xCC, '+', 't'}, {0xB9, '+', 'u'}, {0xCB, '+', 'w'},
                        {0xCA, '+', 'v'}, {0xB0, '#', 'a'}, {0xDB, '#', '0'}, {0x82, 'e', 0},
                        {0x9A, 'U', 0},   {0xE1, 'B', 0},   {0x18, '^', 0},   {0xFF, ' ', 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(host::Cp437Ascii()[c.byte], c.ascii) << "byte " << int(c.byte);
    EXPECT_EQ(host::Cp437AlternateKey()[c.byte], c.key) << "byte " << int(c.byte);
  }
}

// The locale's character set as the environment names it, whether or not it is installed.
TEST(Terminfo, LocaleCharacterSet) {
  struct Case {
    const char *lc_all, *lc_ctype, *lang;
    bool utf8;
  };
  // The first variable that is set and not empty decides, in the order LC_ALL, LC_CTYPE, LANG. So
  // LC_ALL=C beats LANG=C.UTF-8, while two empty strings let LANG through. The utf8 spelling
  // counts as well, and a modifier after @ does not matter.
  const Case cases[] = {
      {nullptr, nullptr, "C.UTF-8", true},       {nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, false},        {"C", nullptr, "C.UTF-8", false},
      {nullptr, "C.UTF-8", "C", true},           {"", "", "C.UTF-8", true},
      {nullptr, nullptr, "xx_YY.utf8", true},    {nullptr, nullptr, "xx_YY.ISO-8859-1", false},
      {nullptr, nullptr, "xx_YY.UTF-8@x", true},
  };
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  // The values are copied because setenv may invalidate the pointers getenv returned. An optional
  // keeps unset apart from set but empty, so each variable can be put back just as it was.
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i) {
    if (const char* v = std::getenv(names[i])) saved[i] = v;
  }
  for (const Case& c : cases) {
    const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
    std::string shown;
    // All three are set or removed for each case; a value left over from the case before could
    // otherwise decide the result.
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
  // TERM is copied before setenv changes it, and an unset variable is remembered as such.
  const std::optional<std::string> term =
      std::getenv("TERM") ? std::optional<std::string>(std::getenv("TERM")) : std::nullopt;
  ::setenv("TERM", "vt100", 1);
  const int fd = ::open("/dev/null", O_RDWR);
  const host::TerminalInfo info = host::ReadTerminfo(fd);
  ::close(fd);
  // TERM is put back before the first ASSERT, because a failing ASSERT leaves the test at once and
  // the tests after it would then run as vt100.
  if (term) {
    ::setenv("TERM", term->c_str(), 1);
  } else {
    ::unsetenv("TERM");
  }
  ASSERT_TRUE(info.can_move_cursor);
  // 25 rows of 80 columns give 2000 moves. The size is asserted before indexing, as the last move
  // is at 24 * 80 + 79 = 1999.
  ASSERT_EQ(info.strings.moves.size(), 2000u);
  EXPECT_EQ(info.strings.moves[0], "\x1b[1;1H");
  EXPECT_EQ(info.strings.moves[(25 - 1) * 80 + 80 - 1], "\x1b[25;80H");
  EXPECT_EQ(info.strings.smacs, "\x0e");
  EXPECT_EQ(info.strings.rmacs, "\x0f");
  EXPECT_EQ(info.strings.enacs, "\x1b(B\x1b)0");
  EXPECT_EQ(info.strings.sgr0, "\x1b[m\x0f");
  EXPECT_LT(info.colors, 8);  // vt100 has no colours
  // The raw cup string still serves for positions outside the 25 by 80 table. Row and column count
  // from 1, as in the stored moves.
  EXPECT_EQ(host::FormatCursorMove(info.strings.cup, 30, 120), "\x1b[30;120H");
}

// Whether an SGR sequence sets a colour: a parameter 30 to 37, 40 to 47 or 90 to 97.
bool HasColourCode(const std::string& sgr) {
  // at stands on the separator before a parameter, first the bracket and then each semicolon. For
  // ESC [ 22;37m, 22 fails on its first digit and 37 returns true. The default colours 39 and 49
  // fail on the second digit, so monochrome strings may contain them.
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
  // The low three bits choose the colour and bit 3 makes it bright. With 16 colours, bright moves
  // the code from the 30s to the 90s; with 8, bold takes the place of 22. So 0x0C, light red, is
  // 91 in one and 1 with 31 in the other. Bit 7 changes 25 to 5, as in 0xC7, and does not brighten
  // the background.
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
  ASSERT_TRUE(HasColourCode(host::SgrFor(0x07, host::ColorMode::k8)));  // the check can see one
  for (int attr = 0; attr < 256; ++attr) {
    const std::string mono = host::SgrFor(static_cast<std::uint8_t>(attr), host::ColorMode::kMono);
    EXPECT_FALSE(HasColourCode(mono)) << "colour in mono " << attr;
    // Bit 3, the bright bit, must decide bold for all 256 attributes. Comparing the two truth
    // values catches a missing bold as well as an unwanted one.
    EXPECT_EQ(mono.substr(0, 3) == "\x1b[1", (attr & 8) != 0) << attr;
  }
  // A non-empty second argument forces monochrome whatever the colour count, while an empty one
  // counts as not given. A count of -1, meaning no colours are known, is monochrome too.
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
  // On black there is neither reverse nor underline. On another background the rows show reverse
  // when the text is darker than the background or blinks, and underline otherwise, equal colours
  // included. So 0x24, red on green, is reversed and 0x26, brown on green, is underlined; 0x1F
  // would be underlined, but the blinking 0x9F is reversed.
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
    // The semicolons on both sides matter: a search for a bare 7 or 4 would also find 27 and 24,
    // which switch reverse and underline off.
    const bool marked =
        mono.find(";7;") != std::string::npos || mono.find(";4;") != std::string::npos;
    // The mask keeps background bits 4 to 6 and drops the blink bit, so 0x87 counts as a black
    // background and must not be marked.
    EXPECT_EQ(marked, ((attr >> 4) & 7) != 0) << attr;
  }
}

// Builds a small drive C for each test: nested upper-case directories, a name with a space, and
// three files whose names differ only in case. The last needs a file system that tells case apart.
class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(c / "ZUN/GFILES");
    WriteFile(c / "ZUN/GFILES/USER.LST", "x");
    std::filesystem::create_directories(c / "Mixed");
    WriteFile(c / "Mixed/b.txt", "1");
    WriteFile(c / "Mixed/B.TXT", "2");
    WriteFile(c / "Mixed/B.txt", "3");
    std::filesystem::create_directories(c / "a dir");
  }
  std::optional<std::string> Resolve(const std::string& dos) {
    // The root is made canonical here and in the expected values, so that a symbolic link in the
    // temporary path cannot make equal paths compare unequal.
    return host::ResolveDosPath(dos, std::filesystem::canonical(c.path()).string());
  }
  TempDir c;
};

TEST_F(DosPathTest, Table) {
  const std::string root = std::filesystem::canonical(c.path()).string();
  // A path with C:, a leading backslash or neither starts at the root, and any other drive letter
  // gives nothing. Existing parts take their spelling on disk, so zun becomes ZUN, while missing
  // parts such as NEW keep what was typed, which lets a new file be created. Dot-dot parts stay in
  // the text. Byte 0x82 becomes é in UTF-8.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"C:\\ZUN\\GFILES\\USER.LST", root + "/ZUN/GFILES/USER.LST"},
      {"c:\\zun\\gfiles\\user.lst", root + "/ZUN/GFILES/USER.LST"},
      {"C:zun\\GFiles\\User.Lst", root + "/ZUN/GFILES/USER.LST"},
      {"\\ZUN\\GFILES\\USER.LST", root + "/ZUN/GFILES/USER.LST"},
      {"ZUN/GFILES/USER.LST", root + "/ZUN/GFILES/USER.LST"},
      {root + "/ZUN/GFILES/USER.LST", root + "/ZUN/GFILES/USER.LST"},
      {"D:\\ZUN\\GFILES\\USER.LST", std::nullopt},
      {"a:x", std::nullopt},
      {"mixed\\b.TXT", root + "/Mixed/B.TXT"},  // first of B.TXT, B.txt, b.txt in byte order
      {"Mixed\\b.txt", root + "/Mixed/b.txt"},  // the exact case wins
      {"C:\\NEW\\FILE.LST", root + "/NEW/FILE.LST"},
      {"A DIR", root + "/a dir"},
      {"C:\\ZUN\\..\\ZUN\\GFILES\\USER.LST", root + "/ZUN/../ZUN/GFILES/USER.LST"},
      {"", std::nullopt},
      {"bad\x01name", std::nullopt},
      {"\x82t\x82.lst", root + "/\u00e9t\u00e9.lst"},
  };
  for (const auto& [dos, want] : cases) EXPECT_EQ(Resolve(dos), want) << "path " << dos;
}

class CopyTest : public ::testing::Test {
 protected:
  // Runs a copy with the default checks and the test's directory as drive C, so names are given as
  // a DOS user would type them.
  host::CommandResult Copy(const std::string& from, const std::string& to) {
    return host::CopyFile(from, to, std::filesystem::canonical(c.path()).string());
  }
  TempDir c;
};

TEST_F(CopyTest, ReportsTable) {
  WriteFile(c / "USER.LST", "data");
  struct Case {
    std::string from, to, report;
    bool ok;
  };
  // Names in a report appear as they were typed, not as resolved. The fourth row copies user.lst
  // onto USER.LST: two spellings of one existing file, which must be refused, or the source could
  // be overwritten while it is being read.
  const Case cases[] = {
      {"USER.LST", "KORV.BAK", "        1 file(s) copied\n", true},
      {"USER.LST", "x y.bak", "        1 file(s) copied\n", true},
      {"NOPE.LST", "KORV.BAK", "File not found - NOPE.LST\n        0 file(s) copied\n", false},
      {"user.lst", "USER.LST", "File cannot be copied onto itself\n        0 file(s) copied\n",
       false},
      {"USER.LST", "NODIR\\X.BAK", "Access denied - NODIR\\X.BAK\n        0 file(s) copied\n",
       false},
      {"USER.LST", "E:\\X.BAK", "Access denied - E:\\X.BAK\n        0 file(s) copied\n", false},
  };
  for (const Case& cs : cases) {
    const host::CommandResult r = Copy(cs.from, cs.to);
    EXPECT_EQ(r.output, cs.report) << cs.from << " -> " << cs.to;
    EXPECT_EQ(r.succeeded, cs.ok) << cs.from << " -> " << cs.to;
  }
  EXPECT_EQ(ReadFile(c / "KORV.BAK"), "data");
  EXPECT_EQ(ReadFile(c / "x y.bak"), "data");
  EXPECT_EQ(ReadFile(c / "USER.LST"), "data");
}

TEST_F(CopyTest, OntoItselfThroughALinkTouchesNeither) {
  WriteFile(c / "USER.LST", "data");
  // A hard link is a second name for the same file, so comparing paths cannot reveal it; the files
  // themselves must be compared. The symbolic link on the next line is relative and resolves
  // inside the same directory.
  ASSERT_EQ(::link((c / "USER.LST").c_str(), (c / "HARD.LST").c_str()), 0);
  ASSERT_EQ(::symlink("USER.LST", (c / "SOFT.LST").c_str()), 0);
  EXPECT_FALSE(Copy("HARD.LST", "USER.LST").succeeded);
  EXPECT_FALSE(Copy("USER.LST", "SOFT.LST").succeeded);
  EXPECT_EQ(ReadFile(c / "USER.LST"), "data");
}

TEST_F(CopyTest, ReplacesKeepingModeAndLeavesNoTemporaryFile) {
  WriteFile(c / "USER.LST", "new contents");
  WriteFile(c / "KORV.BAK", "old");
  ::chmod((c / "KORV.BAK").c_str(), 0640);
  EXPECT_TRUE(Copy("USER.LST", "KORV.BAK").succeeded);
  EXPECT_EQ(ReadFile(c / "KORV.BAK"), "new contents");
  struct stat st;
  ASSERT_EQ(::stat((c / "KORV.BAK").c_str(), &st), 0);
  // The replaced file had 0640, and the new contents must keep it. A file created afresh would
  // take its mode from the defaults and might be readable by more users.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(c.path())) {
    (void)entry;
    ++files;
  }
  // Just the source and the destination may remain; a third entry would be a temporary file left
  // behind.
  EXPECT_EQ(files, 2);
}

TEST_F(CopyTest, UnwritableDirectoryLeavesTheDestinationAlone) {
  // The directory is made read-only below, while its parent and the source stay open to other
  // users. The refusal can then come from the destination alone, not from failing to reach or read
  // the source.
  std::filesystem::create_directories(c / "ro");
  WriteFile(c / "USER.LST", "data");
  WriteFile(c / "ro/KORV.BAK", "old");
  ::chmod(c.path().c_str(), 0755);
  ::chmod((c / "USER.LST").c_str(), 0644);
  ::chmod((c / "ro/KORV.BAK").c_str(), 0444);
  ::chmod((c / "ro").c_str(), 0555);
  // Root writes anywhere, so the copy runs in a child as the unprivileged user nobody.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: groups first, then the group id and last the user id, since after setuid
    // the process no longer has the right to change the others. When not started as root, the
    // switch is skipped.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(3);
    }
    ::_exit(Copy("USER.LST", "ro\\KORV.BAK").succeeded ? 1 : 0);
  }
  // The child reports by exit code: 0 when the copy was refused as wanted, 1 when it succeeded,
  // and 3 when it could not change user. It leaves through _exit, so no destructor or exit handler
  // of the parent's test runs in it and deletes the shared directory.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "cannot become the user nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy into an unwritable directory succeeded";
  EXPECT_EQ(ReadFile(c / "ro/KORV.BAK"), "old");
  ::chmod((c / "ro").c_str(), 0755);
}

// Bytes that differ from place to place, so that a block copied to the wrong place shows.
std::string Patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // A fixed non-zero seed gives the same bytes on each run. Zero would stay zero through the
  // shifts and exclusive-ors below, and the pattern would be all zeros.
  std::uint32_t x = 2463534242u;
  for (char& byte : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<char>(x);
  }
  return bytes;
}

// The program's own backup over a file of the same content is replaced only; over any other
// content the old file is kept under the second name first. The source lies on this file
// system, where the kernel copies it, and on another, where it is read and written.
TEST_F(CopyTest, KeepsTheOldBackupWhereverItDiffers) {
  const std::size_t mib = std::size_t{1} << 20;
  // The size is 2621447 bytes, two and a half MiB and seven bytes, so a copy or comparison done in
  // blocks ends in a partial one.
  const std::string source = Patterned(2 * mib + mib / 2 + 7);
  // Changes one bit of one byte and keeps the length, so the difference can be found only by
  // reading that place.
  auto flipped = [&](std::size_t at) {
    std::string bytes = source;
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string old_backup;
    bool kept;
  };
  // The changed bytes sit at the start, just after a MiB boundary and at the very end, to catch a
  // comparison that stops early or skips a block. The one-byte length changes catch one that looks
  // only at the shared part.
  const Case cases[] = {
      {"the same", source, false},
      {"first byte", flipped(0), true},
      {"first byte of the second MiB", flipped(mib), true},
      {"last byte", flipped(source.size() - 1), true},
      {"one byte short", source.substr(0, source.size() - 1), true},
      {"one byte long", source + "x", true},
      {"empty", "", true},
  };
  TempDir other("/dev/shm");
  struct stat here_st {};
  struct stat there_st {};
  ASSERT_EQ(::stat(c.path().c_str(), &here_st), 0);
  // Different device numbers prove that the two directories lie on different file systems. If
  // /dev/shm is missing or on the same one, only the local source is used.
  const bool another_fs =
      ::stat(other.path().c_str(), &there_st) == 0 && there_st.st_dev != here_st.st_dev;
  std::vector<std::string> sources = {c / "USER.LST"};
  if (another_fs) sources.push_back(other / "USER.LST");
  host::CopyChecks checks;
  checks.own_destination = true;
  checks.keep_replaced_as = "KORV.BA1";
  for (const std::string& from : sources) {
    WriteFile(from, source);
    for (const Case& cs : cases) {
      // Both files are written afresh for each case, since the copy before changed them. The text
      // in KORV.BA1 is a marker: it must survive when the backup is the same, and give way to the
      // old backup when it differs.
      WriteFile(c / "KORV.BAK", cs.old_backup);
      WriteFile(c / "KORV.BA1", "an older KORV.BA1");
      const host::CommandResult r =
          host::CopyFile(from, "KORV.BAK", std::filesystem::canonical(c.path()).string(), checks);
      EXPECT_TRUE(r.succeeded) << from << ", " << cs.name << ": " << r.output;
      // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of pattern, as
      // EXPECT_EQ would do with both strings.
      EXPECT_TRUE(ReadFile(c / "KORV.BAK") == source) << from << ", " << cs.name;
      EXPECT_TRUE(ReadFile(c / "KORV.BA1") == (cs.kept ? cs.old_backup : "an older KORV.BA1"))
          << from << ", " << cs.name;
    }
  }
  // The skip comes after the loop, so the cases with a local source have been checked by then; it
  // marks just the second file system as untested.
  if (!another_fs) GTEST_SKIP() << "/dev/shm is not another file system here";
}

// The files a copy replaces are closed soon after it, whatever held their last name.
TEST_F(CopyTest, NoReplacedFileStaysOpen) {
  // Linux shows an open file whose last name is gone as a link ending in (deleted). Reading links
  // with an error code means that a descriptor closed during the walk is passed over instead of
  // throwing.
  auto deleted_open = [] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const auto target = std::filesystem::read_symlink(entry.path(), error);
      if (!error && target.string().ends_with(" (deleted)")) ++count;
    }
    return count;
  };
  // Descriptors that were already in this state before the copies must not count against them, so
  // the wait below looks for a return to this number.
  const int before = deleted_open();
  const std::string content = Patterned(3 << 20);
  WriteFile(c / "USER.LST", content);
  WriteFile(c / "KORV.BAK", "old");
  WriteFile(c / "KORV.BA1", "older");
  host::CopyChecks own;
  own.own_destination = true;
  own.keep_replaced_as = "KORV.BA1";
  const std::string drive = std::filesystem::canonical(c.path()).string();
  // The first copy moves old to KORV.BA1, which takes the last name from older. The second finds
  // the same content in KORV.BAK and replaces it without keeping it, so KORV.BA1 still holds old
  // at the end.
  ASSERT_TRUE(host::CopyFile("USER.LST", "KORV.BAK", drive, own).succeeded);
  ASSERT_TRUE(host::CopyFile("USER.LST", "KORV.BAK", drive, own).succeeded);
  WriteFile(c / "NEW.LST", "new");
  ASSERT_TRUE(Copy("NEW.LST", "USER.LST").succeeded);
  bool closed = false;
  // Closing may finish a little after CopyFile returns, so the count is polled for up to 200 times
  // 10 ms, about two seconds, before the test gives up.
  for (int i = 0; i < 200 && !closed; ++i) {
    closed = deleted_open() == before;
    if (!closed) ::usleep(10000);
  }
  EXPECT_TRUE(closed) << deleted_open() - before << " replaced files still open";
  EXPECT_EQ(ReadFile(c / "KORV.BA1"), "old");
  EXPECT_TRUE(ReadFile(c / "KORV.BAK") == content);
}

TEST_F(CopyTest, OnlyCopyIsKnown) {
  host::ScriptedHost machine(c.path());
  // Any command but COPY gets the DOS message for an unknown one and fails. The command name is
  // matched without regard to case, as the lower-case copy below shows.
  const host::CommandResult r = machine.RunCommand({"DEL", "USER.LST"});
  EXPECT_FALSE(r.succeeded);
  EXPECT_EQ(r.output, "Bad command or file name\n");
  WriteFile(c / "A", "1");
  EXPECT_TRUE(machine.RunCommand({"copy", "A", "B"}).succeeded);
}

// Asks the pacer as a present would, sleeping a little between asks, until it says a frame
// is due or `limit_s` passes; the time that took.
std::chrono::steady_clock::duration UntilDue(host::FramePacer& pacer, double limit_s) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(limit_s);
  // Due is asked before the clock, so a pacer that is ready returns without a sleep. If it never
  // becomes ready, the result is at least limit_s, which a caller can tell from success by
  // comparing.
  while (!pacer.Due() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::steady_clock::now() - start;
}

TEST(FramePacer, OneFrameAPeriodAndTheNextOnceItHasPassed) {
  host::FramePacer pacer;
  EXPECT_TRUE(pacer.Due()) << "the first frame waits for nothing";
  pacer.Drawn();
  // However often it is asked, no frame within the period.
  const auto drawn = std::chrono::steady_clock::now();
  // On a slow machine a thousand asks may outlast the period, so a true answer is not a failure in
  // itself; it must just not come before 28 ms have passed since the mark.
  for (int i = 0; i < 1000; ++i) {
    if (pacer.Due()) {
      EXPECT_GE(std::chrono::steady_clock::now() - drawn, std::chrono::milliseconds(28));
      break;
    }
  }
  const auto waited = UntilDue(pacer, 5);
  EXPECT_GE(std::chrono::steady_clock::now() - drawn, std::chrono::milliseconds(28));
  EXPECT_LT(waited, std::chrono::seconds(5)) << "never due again";
  pacer.Drawn();
  // Drawing again must start a new period: an answer of true here would mean that the second Drawn
  // had no effect.
  EXPECT_FALSE(pacer.Due());
}

// A frame the terminal could not take counts as a frame: the next try is a period away.
TEST(FramePacer, ADroppedFrameWaitsAPeriodToo) {
  host::FramePacer pacer;
  ASSERT_TRUE(pacer.Due());
  pacer.Dropped();
  const auto dropped = std::chrono::steady_clock::now();
  for (int i = 0; i < 10000; ++i) {
    if (pacer.Due()) {
      EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(28));
      break;
    }
  }
  // Waits for the next due time, or returns at once if the loop above already reached it. The
  // check after it then holds in both cases, measured from the dropped frame.
  UntilDue(pacer, 5);
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(28));
}

}  // namespace
}  // namespace zuntest
