// The WAIT indicator: the four cells of row 25, columns 75 to 78, which only the widgets
// that wait for the operator write.
#pragma once

namespace ui {

// Four blanks in the current colours: a widget waits for the operator. The cursor is left
// after them.
void ShowWaiting();
// "WAIT", blinking light grey on black: the system works. Leaves (7, 0) current and the
// cursor after the text.
void ShowWorking();

}  // namespace ui
