// The line-input field: edits one line of text in place at the cursor.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

// Edits `text` in a field of `max_length` cells starting at the cursor, with a blinking
// mark of its own, overwrite and insert typing, Left, Right, Del, Ins and Backspace, until
// Enter. Every other byte is stored as typed. Shows four blanks at (25, 75) while the
// operator types and "WAIT" from the moment the field is left. Returns with the cursor at
// the field origin and the pair (7, 0) current. The caller keeps the text no longer than
// `max_length`, origin column + `max_length` at most 80 and the row at most 23.
void LineInput(std::string& text, const std::int16_t& max_length);

}  // namespace ui
