// Code page 437, the character set of the DOS text screen and of the names the operator types.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// Unicode code point shown for each byte. 00h shows as a blank and FFh as a no-break blank;
// 01h to 1Fh and 7Fh are the screen glyphs (smiley to down triangle, house).
const std::array<char32_t, 256>& Cp437Table();

// The nearest ASCII character to each byte's glyph, for a terminal that shows nothing else:
// letters without their accents, '+' for a box corner, '#' for a block. 00h and FFh are
// blanks.
const std::array<char, 256>& Cp437Ascii();

// For the line and block glyphs (B0h to DFh), the VT100 alternate character set's key for
// the nearest shape ('q' a horizontal line, 'l' an upper left corner, 'a' a shaded block,
// '0' a solid one; double lines take the single line's key); 0 for every other byte.
const std::array<char, 256>& Cp437AlternateKey();

// Appends the UTF-8 form of `code_point` to `out`.
void AppendUtf8(char32_t code_point, std::string& out);

// Code page 437 bytes to UTF-8, glyph by glyph.
std::string Cp437ToUtf8(std::string_view bytes);

// The byte that shows `code_point`, if there is one.
std::optional<std::uint8_t> Cp437FromCodePoint(char32_t code_point);

// Text from outside (a word of the command line, an environment variable) as a message may
// quote it: every character that decodes as UTF-8 and is no control stays; each byte of a
// control character (C0, DEL, C1, also as the UTF-8 of U+0080 to U+009F) and each byte that
// does not decode (a stray or cut-short sequence, an overlong form, a surrogate, past
// U+10FFFF) becomes "\xHH".
std::string Quotable(std::string_view text);

// Well-formed UTF-8 text to code page 437 bytes; a character with no such byte, or a byte
// that is not UTF-8, becomes '?'.
std::string Utf8ToCp437(std::string_view utf8);

}  // namespace host
