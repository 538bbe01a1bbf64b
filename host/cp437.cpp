#include "host/cp437.h"

#include <unordered_map>

namespace host {

const std::array<char32_t, 256>& Cp437Table() {
  static const std::array<char32_t, 256> table = [] {
    std::array<char32_t, 256> t{};
    static constexpr char32_t kLow[32] = {
        0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
        0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
        0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
    static constexpr char32_t kHigh[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
        0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
        0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
        0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
        0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
        0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
        0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
        0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
        0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
        0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
        0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    for (int i = 0; i < 32; ++i) t[i] = kLow[i];
    // Bytes 20h to 7Eh equal their ASCII code points; 7Fh is left out because it shows a glyph
    // here.
    for (int i = 32; i < 127; ++i) t[i] = static_cast<char32_t>(i);
    t[127] = 0x2302;
    for (int i = 0; i < 128; ++i) t[128 + i] = kHigh[i];
    return t;
  }();
  return table;
}

const std::array<char, 256>& Cp437Ascii() {
  static const std::array<char, 256> table = [] {
    // 00h to 1Fh: blank, faces, card suits, bullets, signs, arrows and triangles.
    static constexpr char kLow[] = " oo****o#o#oodd*><|!PS-|^v><L-^v";
    // 80h to FFh.
    static constexpr char kHigh[] =
        "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--//!<>"  // 80h to AFh
        "###|++++++|+++++++++-++++++++=+++++++++++++#####"  // B0h to DFh
        "aBGpSsutFOOd8fen=+><()/~o..vn2# ";                 // E0h to FFh
    // The sizes include the terminating NUL, so 33 and 129 mean exactly 32 and 128 characters; a
    // dropped character would shift the substitutes after it.
    static_assert(sizeof kLow == 33 && sizeof kHigh == 129);
    std::array<char, 256> t{};
    for (int i = 0; i < 32; ++i) t[i] = kLow[i];
    for (int i = 32; i < 127; ++i) t[i] = static_cast<char>(i);
    t[127] = '^';
    for (int i = 0; i < 128; ++i) t[128 + i] = kHigh[i];
    return t;
  }();
  return table;
}

const std::array<char, 256>& Cp437AlternateKey() {
  static const std::array<char, 256> table = [] {
    // B0h to DFh: shades, then the single, double and mixed lines, then the blocks.
    static constexpr char kLines[] = "aaaxuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl00000";
    static_assert(sizeof kLines == 49);
    std::array<char, 256> t{};
    // The remaining entries keep the zero from the initializer, which callers read as "no line
    // glyph". Byte C4h takes kLines[20], 'q'.
    for (int i = 0; i < 48; ++i) t[0xB0 + i] = kLines[i];
    return t;
  }();
  return table;
}

void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For example, U+2588 becomes E2 96 88: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // The cast matters where char is signed: bytes from 80h up would otherwise give a negative
  // index.
  for (char byte : bytes) AppendUtf8(Cp437Table()[static_cast<std::uint8_t>(byte)], out);
  return out;
}

std::optional<std::uint8_t> Cp437FromCodePoint(char32_t code_point) {
  static const std::unordered_map<char32_t, std::uint8_t> reverse = [] {
    std::unordered_map<char32_t, std::uint8_t> map;
    // Byte 0 is skipped because it shares U+0020 with byte 20h, so a space maps back to 20h and
    // not to NUL.
    for (int i = 255; i >= 1; --i) map[Cp437Table()[i]] = static_cast<std::uint8_t>(i);
    return map;
  }();
  auto it = reverse.find(code_point);
  if (it == reverse.end()) return std::nullopt;
  return it->second;
}

std::string Utf8ToCp437(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC2 ? 2
                                              : 0;
    // Only one byte is consumed here, so decoding can resume at the next one; a sequence cut off
    // at the end gives one '?' per byte.
    if (length == 0 || i + length > utf8.size()) {
      out += '?';
      ++i;
      continue;
    }
    // The mask strips the length marker from the lead byte. For C3 A9, C3h & 1Fh is 3, and the
    // loop makes it E9h, which is byte 82h.
    char32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    // ASCII bypasses the map, which holds glyphs for the control codes: a line feed, 0Ah, would
    // not be found there and would turn into '?'.
    const auto byte = cp < 0x80 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(cp))
                                : Cp437FromCodePoint(cp);
    out += byte ? static_cast<char>(*byte) : '?';
    i += length;
  }
  return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t Utf8SequenceBytes(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return 1;
  const std::size_t length = lead >= 0xF5   ? 0
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC2 ? 2
                                            : 0;
  if (length == 0 || text.size() < length) return 0;
  char32_t cp = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string Quotable(std::string_view text) {
  std::string out;
  auto escape = [&out](std::string_view bytes) {
    for (const char c : bytes) {
      constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceBytes(text.substr(i));
    const auto lead = static_cast<unsigned char>(text[i]);
    const bool control =
        length == 1 ? lead < 0x20 || lead == 0x7F
                    : length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (length == 0) {
      escape(text.substr(i, 1));
      ++i;
    } else if (control) {
      escape(text.substr(i, length));
      i += length;
    } else {
      out += text.substr(i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace host
