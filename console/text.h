// Text in the fixed-width fields of the old machine: blank-padded on the right, cut when
// longer, compared over the whole width.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace console {

// `text` cut or padded with blanks to `width`.
std::string FixedField(std::string_view text, std::size_t width);
// `text` without its trailing blanks.
std::string TrimRight(std::string_view text);

}  // namespace console
