// Code page 437: the glyph of each byte, its ASCII stand-in and its alternate-set key.
#include "host/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace zuntest {
namespace {

// Takes the system's own CP437 conversion as the reference. Bytes below 0x20 and 0x7F are left out
// because iconv turns them into control characters, where the table has glyphs.
TEST(Cp437, TableMatchesIconv) {
  iconv_t cd = ::iconv_open("UTF-8", "CP437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    if (byte == 0x7F) continue;
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    // iconv moves the pointers and lowers the counts it is given, so it works on copies. What is
    // left of `out_left` tells how many bytes of UTF-8 were written.
    char* in_ptr = in;
    char* out_ptr = out;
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
  // Byte 0 is shown as a blank. It is built by length because a literal would end at it and give
  // an empty string.
  EXPECT_EQ(host::Cp437ToUtf8(std::string(1, '\0')), " ");
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_GE(host::Cp437Table()[byte], 0x20u) << "no raw control byte reaches the terminal";
  }
  // The way back gives a byte only for characters the code page has: é is 0x82, while the euro
  // sign has none.
  EXPECT_EQ(host::Cp437FromCodePoint(U'é'), 0x82);
  EXPECT_EQ(host::Cp437FromCodePoint(U'A'), 'A');
  EXPECT_FALSE(host::Cp437FromCodePoint(U'€').has_value());
}

TEST(Cp437, AsciiAndAlternateSetCoverEveryGlyph) {
  for (int byte = 0; byte < 256; ++byte) {
    const char ascii = host::Cp437Ascii()[byte];
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F) << "byte " << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(ascii, byte);
    }
    const bool line_or_block = byte >= 0xB0 && byte <= 0xDF;
    EXPECT_EQ(host::Cp437AlternateKey()[byte] != 0, line_or_block) << "byte " << byte;
  }
  struct Case {
    std::uint8_t byte;
    char ascii, key;
  };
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

}  // namespace
}  // namespace zuntest
