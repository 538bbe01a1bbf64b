#include "host/terminal/screen_diff.h"

#include <charconv>
#include <utility>

#include "host/cp437.h"

namespace host {
namespace {

void AppendNumber(int value, std::string& out) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

TerminalStrings MakeAnsiStrings() {
  TerminalStrings s;
  s.ansi = true;
  s.cup = "\x1b[%i%p1%d;%p2%dH";
  s.move = CursorTo;
  s.clear = "\x1b[H\x1b[2J";
  s.civis = "\x1b[?25l";
  s.cnorm = "\x1b[?25h";
  s.sgr0 = "\x1b[0m";
  s.smacs = "\x1b(0";
  s.rmacs = "\x1b(B";
  s.acsc = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  return s;
}

// The attribute sequence for `attr` from the terminal's own strings: everything off, then
// what the attribute needs. A terminal that cannot turn everything off gets no attributes.
std::string AttributeFrom(const TerminalStrings& s, std::uint8_t attr, ColorMode mode) {
  if (s.ansi) return SgrFor(attr, mode);
  if (s.sgr0.empty()) return {};
  const TerminalLook look = LookOfAttribute(attr, mode);
  std::string out = s.sgr0;
  if (mode == ColorMode::kMono) {
    if (look.bold) out += s.bold;
    if (look.blink) out += s.blink;
    if (look.reverse) out += s.reverse;
    if (look.underline) out += s.underline;
    return out;
  }
  if (look.blink) out += s.blink;
  if (look.bold) out += s.bold;
  out += s.foreground[static_cast<std::size_t>(look.foreground)];
  out += s.background[static_cast<std::size_t>(look.background)];
  return out;
}

TerminalOutput::Glyph GlyphFor(const TerminalStrings& s, int byte, bool utf8) {
  TerminalOutput::Glyph glyph{};
  if (utf8) {
    std::string bytes;
    AppendUtf8(byte == 0 ? U' ' : Cp437Table()[byte], bytes);
    bytes.copy(glyph.bytes, sizeof glyph.bytes);
    glyph.size = static_cast<std::uint8_t>(bytes.size());
    return glyph;
  }
  glyph.size = 1;
  glyph.bytes[0] = Cp437Ascii()[byte];
  const char key = Cp437AlternateKey()[byte];
  if (key == 0 || s.smacs.empty() || s.rmacs.empty()) return glyph;
  for (std::size_t i = 0; i + 1 < s.acsc.size(); i += 2) {
    if (s.acsc[i] == key) {
      glyph.bytes[0] = s.acsc[i + 1];
      glyph.alternate = true;
      break;
    }
  }
  return glyph;
}

}  // namespace

const TerminalStrings& AnsiStrings() {
  static const TerminalStrings strings = MakeAnsiStrings();
  return strings;
}

TerminalOutput::TerminalOutput(TerminalStrings s, ColorMode mode, bool utf8)
    : move(std::move(s.move)), cup(s.cup), hide_cursor(s.civis), show_cursor(s.cnorm) {
  for (int attr = 0; attr < 256; ++attr) {
    attributes[attr] = AttributeFrom(s, static_cast<std::uint8_t>(attr), mode);
    glyphs[attr] = GlyphFor(s, attr, utf8);
  }
  if (!utf8) {
    smacs = s.smacs;
    rmacs = s.rmacs;
  }
  clear = s.sgr0 + rmacs + s.clear;
  start = (utf8 ? "" : s.enacs) + s.civis;
  restore = s.sgr0 + rmacs + s.cnorm + (move ? move(kRows, 1) : "") + "\r\n";
}

std::string CursorTo(int row, int col) {
  std::string out = "\x1b[";
  AppendNumber(row, out);
  out += ';';
  AppendNumber(col, out);
  out += 'H';
  return out;
}

std::string ScreenDiff(const Screen* old, const Screen& now, const TerminalOutput& t) {
  std::string out;
  if (old == nullptr) out += t.clear;
  int at_row = -1;
  int at_col = -1;
  int current_attr = -1;
  bool alternate = false;
  bool drew = false;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& cell = now.At(r, c);
      if (old != nullptr && cell == old->At(r, c)) continue;
      if (r != at_row || c != at_col) out += t.move(r, c);
      if (cell.attr != current_attr) {
        // An attribute sequence may or may not leave the alternate set: leave it first.
        if (alternate) out += t.rmacs;
        alternate = false;
        out += t.attributes[cell.attr];
        current_attr = cell.attr;
      }
      const TerminalOutput::Glyph& glyph = t.glyphs[cell.ch];
      if (glyph.alternate != alternate) {
        out += glyph.alternate ? t.smacs : t.rmacs;
        alternate = glyph.alternate;
      }
      out.append(glyph.bytes, glyph.size);
      drew = true;
      at_row = r;
      // Past column 80 the terminal's cursor stays on the last column; never rely on it.
      at_col = c == kColumns ? -1 : c + 1;
    }
  }
  if (alternate) out += t.rmacs;
  const bool visibility_changed = old == nullptr || old->cursor_visible != now.cursor_visible;
  if (now.cursor_visible) {
    // Drawing moved the terminal's cursor, so it is put back even if the screen's did not move.
    if (visibility_changed || drew || old->cursor_row != now.cursor_row ||
        old->cursor_col != now.cursor_col) {
      out += t.move(now.cursor_row, now.cursor_col);
      if (visibility_changed) out += t.show_cursor;
    }
  } else if (visibility_changed) {
    out += t.hide_cursor;
  }
  return out;
}

std::string ScreenDiff(const Screen* old, const Screen& now, ColorMode mode) {
  static const TerminalOutput outputs[] = {{AnsiStrings(), ColorMode::k16, true},
                                           {AnsiStrings(), ColorMode::k8, true},
                                           {AnsiStrings(), ColorMode::kMono, true}};
  return ScreenDiff(old, now, outputs[static_cast<int>(mode)]);
}

}  // namespace host
