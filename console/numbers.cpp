// Numbers as BASIC prints them.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"

namespace console {
namespace {

std::string SignedBody(bool negative, const std::string& body) {
  return std::string(negative ? "-" : " ") + body + " ";
}

}  // namespace

std::int16_t ToInt16(long value) {
  if (value < -32768 || value > 32767) throw Failure("Overflow");
  return static_cast<std::int16_t>(value);
}

NumberItem::NumberItem(long value) {
  ToInt16(value);
  bytes_[0] = value < 0 ? '-' : ' ';
  char* end = std::to_chars(bytes_ + 1, bytes_ + sizeof bytes_ - 1, value < 0 ? -value : value).ptr;
  *end++ = ' ';
  size_ = static_cast<std::size_t>(end - bytes_);
}

std::string NumberText(long value) { return std::string(NumberItem(value).text()); }

std::string SingleText(float value) {
  const bool negative = std::signbit(value) && value != 0.0f;
  const double magnitude = std::fabs(static_cast<double>(value));
  if (magnitude < 1e7 && std::floor(magnitude) == magnitude) {
    return SignedBody(negative, std::to_string(static_cast<long>(magnitude)));
  }
  if (!std::isfinite(magnitude)) return SignedBody(negative, "1.701412E+38");
  // Seven significant digits, trailing zeros dropped.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6e", magnitude);
  std::string digits;
  digits += buffer[0];
  digits.append(buffer + 2, 6);
  const int exponent = std::atoi(buffer + 9);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int count = static_cast<int>(digits.size());
  std::string body;
  if (exponent >= 0 && exponent < 7) {
    body = digits.substr(0, std::min(count, exponent + 1));
    if (count < exponent + 1) body.append(exponent + 1 - count, '0');
    if (count > exponent + 1) body += "." + digits.substr(exponent + 1);
  } else if (exponent >= -4 && exponent < 0 && (-exponent - 1) + count <= 7) {
    body = "." + std::string(-exponent - 1, '0') + digits;
  } else {
    body = digits.substr(0, 1);
    if (count > 1) body += "." + digits.substr(1);
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    body += tail;
  }
  return SignedBody(negative, body);
}

void WriteNumber(long value) { Write(NumberText(value)); }

}  // namespace console
