/*
 * Pads and trims with the blank alone, so tabs and zero bytes count as text.
 */
#include "console/text.h"

namespace console {

std::string FixedField(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

std::string TrimRight(std::string_view text) {
  std::size_t end = text.find_last_not_of(' ');
  // Empty or all-blank text gives npos and so an empty string.
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

}  // namespace console
