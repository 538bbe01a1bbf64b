#include "userfile/range.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "console/console.h"
#include "console/sound.h"
#include "ui/lineinput.h"

namespace userfile {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads up to the first character that is no digit of the radix: "&H1FG" gives 31. Summing in a
// double keeps long input from wrapping into a valid record number.
double ReadRadix(std::string_view s, std::size_t start, int radix) {
  double value = 0;
  for (std::size_t i = start; i < s.size(); ++i) {
    const char c = Upper(s[i]);
    int digit;
    if (IsDigit(c)) {
      digit = c - '0';
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    if (digit >= radix) break;
    value = value * radix + digit;
  }
  return value;
}

// Must hold before a cast to int16_t, which is undefined for values outside the range. Infinity
// fails it too.
bool InInt16(double v) { return v >= -32768.0 && v <= 32767.0; }

const std::int16_t kErrorCue = 0;

}  // namespace

// Blanks are dropped even between digits, so "1 2" reads as 12, and anything after the number is
// ignored.
double ReadNumber(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (!IsSpace(c)) s += c;
  }
  if (s.size() >= 2 && s[0] == '&') {
    const char kind = Upper(s[1]);
    if (kind == 'H') return ReadRadix(s, 2, 16);
    if (kind == 'O') return ReadRadix(s, 2, 8);
    // A bare & means octal: "&17" gives 15.
    if (IsDigit(s[1])) return ReadRadix(s, 1, 8);
    return 0;
  }
  // The longest prefix of the form [sign] digits [. digits] [E|D [sign] digits].
  std::string number;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) number += s[i++];
  bool digits = false;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i])) {
      digits = true;
      number += s[i];
    } else if (s[i] == '.' && !point) {
      point = true;
      number += '.';
    } else {
      break;
    }
  }
  if (!digits) return 0;
  // strtod knows no D exponent, so both letters become e: "1D2" gives 100. An exponent without
  // digits is dropped, and "5E" stays 5.
  if (i < s.size() && (Upper(s[i]) == 'E' || Upper(s[i]) == 'D')) {
    std::size_t j = i + 1;
    std::string exponent = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent += s[j++];
    bool exponent_digits = false;
    for (; j < s.size() && IsDigit(s[j]); ++j) {
      exponent += s[j];
      exponent_digits = true;
    }
    if (exponent_digits) number += exponent;
  }
  const double value = std::strtod(number.c_str(), nullptr);
  // Anything beyond single-precision range counts as infinite, such as "1E39".
  if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) {
    return value < 0 ? -INFINITY : INFINITY;
  }
  return value;
}

RangeOutcome ParseRange() {
  const std::string& text = RangeText;
  // The last colon splits the text, so "1:2:3" means 1 to 3. Here p is 0 without a colon and
  // otherwise the index just after it. With nothing after the colon the text is read as one
  // number: "4:" selects record 4.
  const std::size_t colon = text.rfind(':');
  const std::size_t p = colon == std::string::npos ? 0 : colon + 1;
  if (p > 1 && p < text.size()) {
    const double a = std::nearbyint(ReadNumber(std::string_view(text).substr(0, p - 1)));
    const double b = std::nearbyint(ReadNumber(std::string_view(text).substr(p)));
    // Ends that no record number can hold leave the range, with the error cue.
    if (!InInt16(a) || !InInt16(b) || b == a) {
      console::SoundCue(kErrorCue);
      return RangeOutcome::kKeptWithCue;
    }
    // Reversed ends, or ends outside 1 to RecordCount, keep the old range without a sound.
    if (a > 0 && b > a && b <= RecordCount) {
      RangeFrom = static_cast<std::int16_t>(a);
      RangeTo = static_cast<std::int16_t>(b);
      return RangeOutcome::kTaken;
    }
    return RangeOutcome::kKept;
  }
  if (text == "*") {
    RangeFrom = 1;
    RangeTo = RecordCount;
    return RangeOutcome::kTaken;
  }
  const double v = ReadNumber(text);
  const double rounded = std::nearbyint(v);
  // Just below RecordCount + 1 can round to 32768, which no record number can hold.
  if (v > 0 && v < RecordCount + 1 && InInt16(rounded)) {
    RangeFrom = static_cast<std::int16_t>(rounded);
    RangeTo = RangeFrom;
    return RangeOutcome::kTaken;
  }
  console::SoundCue(kErrorCue);
  return RangeOutcome::kKeptWithCue;
}

void RangeInput(std::string& text, const std::int16_t& max_length) {
  std::string work;
  const int origin_row = console::CursorRow();
  const int origin_col = console::CursorColumn();
  // Editing starts from an empty string, so Enter alone keeps the earlier text, which is then
  // shown again, cut to the field's width.
  ui::LineInput(work, max_length);
  if (!work.empty()) text = work;
  console::Locate(origin_row, origin_col);
  console::Write(std::string_view(text).substr(0, max_length > 0 ? max_length : 0));
}

void WhoToChangeCommand() {
  console::Locate(4, 1);
  console::Write("INPUT RANGE TO CHANGE. Ex: *=ALL  4:20 = 4 to 20  :");
  RangeInput(RangeText, 7);
  // Runs even when the text was kept, so an old entry is judged anew against the current
  // RecordCount.
  ParseRange();
  console::Locate(4, 1);
  console::WriteLine(kBlankRow);
  ShowRangeStatus("CHANGING RECORDS");
}

}  // namespace userfile
