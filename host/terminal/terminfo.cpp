#include "host/terminal/terminfo.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <term.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "host/terminal/key_decoder.h"

namespace host {
namespace {

// A string capability of the terminal, or null when it has none. tigetstr gives null for a
// capability the terminal lacks and -1 for a name that is no string.
const char* StringCapability(const char* name) {
  const char* value = ::tigetstr(const_cast<char*>(name));
  return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

// A string without terminfo's padding ("$<5>", "$<2/>"): the program writes its output
// itself, with no tputs to turn padding into delays.
std::string WithoutPadding(const char* value) {
  std::string out;
  for (const char* p = value; p != nullptr && *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

std::string Capability(const char* name) { return WithoutPadding(StringCapability(name)); }

// A capability with one numeric parameter, empty when the terminal lacks it, or `ansi`
// when the entry's cannot take a number.
std::string Formatted(const char* name, int parameter, const std::string& ansi) {
  const char* value = StringCapability(name);
  if (value == nullptr) return {};
  if (!TakesNumbers(value, 1)) return ansi;
  return WithoutPadding(::tiparm(value, parameter));
}

// ANSI's string for colour `colour` in ANSI order (8 to 15 bright) where `base` is 30 for
// the text and 40 for the background.
std::string AnsiColour(int base, int colour) {
  return "\x1b[" + std::to_string(colour < 8 ? base + colour : base + 60 + colour - 8) + "m";
}

// printf's part of a %-code, after the %: [:][flags][width][.precision] and d, o, x or X.
const char* SkipNumberFormat(const char* p) {
  if (*p == ':') ++p;
  while (*p == '-' || *p == '+' || *p == '#' || *p == ' ') ++p;
  // Wider than this only makes tiparm's buffer grow.
  for (int digits = 0; std::isdigit(static_cast<unsigned char>(*p)); ++digits, ++p) {
    if (digits == 3) return nullptr;
  }
  if (*p == '.') {
    ++p;
    for (int digits = 0; std::isdigit(static_cast<unsigned char>(*p)); ++digits, ++p) {
      if (digits == 3) return nullptr;
    }
  }
  return *p == 'd' || *p == 'o' || *p == 'x' || *p == 'X' ? p : nullptr;
}

// The terminal's strings from its terminfo entry, set up by setupterm.
TerminalStrings StringsFromTerminfo(int colors) {
  TerminalStrings s;
  const char* cup = StringCapability("cup");
  s.cup = TakesNumbers(cup, 2) ? WithoutPadding(cup) : AnsiStrings().cup;
  s.move = [cup = s.cup](int row, int col) { return FormatCursorMove(cup, row, col); };
  s.clear = Capability("clear");
  s.civis = Capability("civis");
  s.cnorm = Capability("cnorm");
  s.sgr0 = Capability("sgr0");
  s.bold = Capability("bold");
  s.blink = Capability("blink");
  s.reverse = Capability("rev");
  s.underline = Capability("smul");
  // setaf numbers the colours as ANSI does; the older setf as the PC does, blue 1 and red 4.
  const bool ansi_order = StringCapability("setaf") != nullptr;
  for (int i = 0; i < 16 && i < colors; ++i) {
    const std::string ansi = AnsiColour(30, i);
    s.foreground[i] =
        ansi_order ? Formatted("setaf", i, ansi) : Formatted("setf", AnsiIndex(i), ansi);
  }
  for (int i = 0; i < 8 && i < colors; ++i) {
    const std::string ansi = AnsiColour(40, i);
    s.background[i] = StringCapability("setab") != nullptr ? Formatted("setab", i, ansi)
                                                           : Formatted("setb", AnsiIndex(i), ansi);
  }
  s.smacs = Capability("smacs");
  s.rmacs = Capability("rmacs");
  s.enacs = Capability("enacs");
  s.acsc = Capability("acsc");
  return s;
}

// Bracketed paste, which marks pasted text so that it is never taken for keys: the entry's
// own strings, or xterm's where the entry names the marks or is xterm-compatible.
void ReadPasteStrings(TerminalInfo& info) {
  const char* on = StringCapability("BE");
  const char* off = StringCapability("BD");
  if (on != nullptr && off != nullptr && TakesNumbers(on, 0) && TakesNumbers(off, 0)) {
    info.paste_on = WithoutPadding(on);
    info.paste_off = WithoutPadding(off);
    return;
  }
  const bool names_marks = StringCapability("PS") != nullptr && StringCapability("PE") != nullptr;
  if (names_marks || ::tigetflag(const_cast<char*>("XT")) > 0 || info.name.starts_with("xterm")) {
    info.paste_on = "\x1b[?2004h";
    info.paste_off = "\x1b[?2004l";
  }
}

}  // namespace

bool TakesNumbers(const char* value, int count) {
  if (value == nullptr) return false;
  unsigned used = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    switch (*p) {
      case '%':
      case 'c':
      case 'd':
      case 'o':
      case 'x':
      case 'X':
      case 'i':
      case '+':
      case '-':
      case '*':
      case '/':
      case 'm':
      case '&':
      case '|':
      case '^':
      case '=':
      case '>':
      case '<':
      case 'A':
      case 'O':
      case '!':
      case '~':
      case '?':
      case 't':
      case 'e':
      case ';':
        break;
      case 'p':
        ++p;
        if (*p < '1' || *p > '9' || *p - '0' > count) return false;
        used |= 1u << (*p - '0');
        break;
      case 'P':
      case 'g':
        ++p;
        if (!std::isalpha(static_cast<unsigned char>(*p))) return false;
        break;
      case '\'':
        if (p[1] == '\0' || p[2] != '\'') return false;
        p += 2;
        break;
      case '{':
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (*p != '}') return false;
        break;
      default:
        p = SkipNumberFormat(p);
        if (p == nullptr) return false;
    }
  }
  const unsigned all = ((1u << (count + 1)) - 1) & ~1u;
  return used == all;
}

bool LocaleIsUtf8() {
  const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale != static_cast<locale_t>(0)) {
    const std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset == "UTF-8";
  }
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    std::string lower;
    for (const char* p = value; *p != '\0'; ++p) {
      if (*p != '-') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    return lower.find("utf8") != std::string::npos;
  }
  return false;
}

std::string FormatCursorMove(const std::string& cup, int row, int col) {
  return WithoutPadding(::tiparm(cup.c_str(), row - 1, col - 1));
}

TerminalInfo ReadTerminfo(int tty_fd) {
  TerminalInfo info;
  info.utf8 = LocaleIsUtf8();
  if (const char* term = std::getenv("TERM"); term != nullptr) info.name = term;
  int error = 0;
  // ERR with 1: the entry exists but curses will not drive it (hard copy, or marked generic);
  // its capabilities still tell whether it can move the cursor.
  if (::setupterm(nullptr, tty_fd, &error) != OK && (error != 1 || cur_term == nullptr)) {
    info.strings = AnsiStrings();
    return info;
  }
  static const std::pair<const char*, Scan> kNames[] = {
      {"kcuu1", Scan::kUp},    {"kcud1", Scan::kDown}, {"kcub1", Scan::kLeft},
      {"kcuf1", Scan::kRight}, {"kich1", Scan::kIns},  {"kdch1", Scan::kDel},
      {"khome", Scan::kHome},  {"kend", Scan::kEnd},   {"kpp", Scan::kPgUp},
      {"knp", Scan::kPgDn},    {"kf1", Scan::kF1},     {"kf2", Scan::kF2},
      {"kf3", Scan::kF3},      {"kf4", Scan::kF4},     {"kf5", Scan::kF5},
      {"kf6", Scan::kF6},      {"kf7", Scan::kF7},     {"kf8", Scan::kF8},
      {"kf9", Scan::kF9},      {"kf10", Scan::kF10}};
  for (const auto& [name, code] : kNames) {
    const char* value = StringCapability(name);
    if (value != nullptr && value[0] == '\x1b') info.keys.emplace_back(value, Key::Extended(code));
  }
  info.colors = ::tigetnum(const_cast<char*>("colors"));
  info.can_move_cursor = StringCapability("cup") != nullptr;
  if (!info.can_move_cursor) return info;
  const bool has_colours =
      (StringCapability("setaf") != nullptr || StringCapability("setf") != nullptr) &&
      (StringCapability("setab") != nullptr || StringCapability("setb") != nullptr);
  if (!has_colours) info.colors = -1;
  info.strings = StringsFromTerminfo(info.colors);
  ReadPasteStrings(info);
  return info;
}

}  // namespace host
