// The DOS text console: a 25 x 80 grid of (byte, attribute) cells with a cursor and a
// current colour pair, with the keyboard, the clock and the speaker. This model is the
// truth; the host only shows it. All positions are 1-based. Files, commands and the BIOS
// are the DOS services of console/dos.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace console {

// A console service failed in a way no caller handles: the program ends with this line.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown by EndProgram; the shell's caller turns it into the exit status. Thrown by
// EndBySignal with the signal, which the program's caller then lets end the process once the
// terminal is given back and `words` (empty for none) are said.
struct ProgramEnd {
  int status;
  int signal = 0;
  std::string words;
};

// Binds the console to `machine` and resets it: blank screen in attribute 7, cursor at
// (1, 1), colour pair (7, 0). Must be called before any other service.
void AttachHost(host::Host& machine);
const host::Screen& ScreenState();

// Attribute for a pair: (bg mod 8) * 16 + (fg mod 16), plus 128 when fg is 16 or more.
std::uint8_t AttributeFor(int fg, int bg);

// All 25 rows blank in the current attribute; cursor to (1, 1).
void ClearScreen();
// Rows 1 to 25, columns 1 to 80; anything else is a Failure.
void Locate(int row, int col);
void LocateColumn(int col);
void LocateRow(int row);
// Where the next byte goes; after column 80 that is column 1 of the next row (row 24 when
// the row is 24 or 25).
int CursorRow();
int CursorColumn();

// Foreground 0 to 31, background 0 to 15; anything else is a Failure.
void SetColor(int fg, int bg);
void SetBackground(int bg);
int Foreground();
int Background();

// Writes an item of code page 437 bytes. If the cursor is not in column 1 and the item is
// longer than the cells left on the row, a line end comes first. Control bytes act as on
// DOS: 7 bell, 9 tab, 10 and 13 line end, 11 home, 12 clear, 28 to 31 cursor moves.
void Write(std::string_view bytes);
// Write, then a line end.
void WriteLine(std::string_view bytes = {});
// Several items as one statement: each fitted and written as Write does, then a line end
// if `line_end`; the screen is presented once, after the last.
void WriteItems(std::initializer_list<std::string_view> items, bool line_end);
// A 16-bit integer as an item: sign position, digits, one trailing blank. A value outside
// -32768 to 32767 is a Failure.
void WriteNumber(long value);
// The text WriteNumber writes, without writing it.
std::string NumberText(long value);
// A single as BASIC prints it: integral values below 10,000,000 like integers, others with
// seven significant digits.
std::string SingleText(float value);
// Checked conversion to a 16-bit integer; outside -32768 to 32767 is a Failure.
std::int16_t ToInt16(long value);
// NumberText held in place (at most 7 bytes), for writes that must not allocate.
class NumberItem {
 public:
  explicit NumberItem(long value);
  std::string_view text() const { return {bytes_, size_}; }

 private:
  char bytes_[8];
  std::size_t size_;
};

// Keyboard: the waiting key, or no key when none waits.
host::Key InKey();
// Sleeps until a key comes.
host::Key WaitKey();
// Takes the rest of a paste whose first pasted key was read and drops it, sleeping while
// its keys are still to come: up to its end (no key is returned), or up to a key that is
// not pasted, which is returned (the end was lost, as when the terminal was too small).
// After a second without a key it gives up, with no key.
host::Key DropPaste();

// Seconds since midnight, to 1/100 s.
double Timer();
// Sleeps until Timer() has reached `start_s` + `period_s`, also across midnight. With
// `wake_on_key` it returns early, with false, as soon as a key waits (the key stays
// waiting); otherwise it returns true.
bool WaitFrom(double start_s, double period_s, bool wake_on_key = false);

// Frequency in Hz, duration in clock ticks of 1/18.2 s (0 to 65535). Waits until earlier
// tones have ended, starts this one and returns while it sounds.
void Tone(int freq_hz, float duration_ticks);
// Waits until tones have ended, then sounds the console bell.
void Bell();

// Every wait above (for a key, for a deadline, for the end of earlier tones), and the start
// of a tone, first shows the screen for certain, so what was written is seen while the
// program waits or sounds.

// Closes files, shows the final screen and ends the program with `status`.
[[noreturn]] void EndProgram(int status = 0);

// End signals held back while `hold`, so that work can stop between two steps (Host);
// HeldEndSignal gives the one that came meanwhile, 0 for none.
void HoldEndSignals(bool hold);
int HeldEndSignal();
// Ends the program as EndProgram does, for the end signal `sig` that stopped its work, with
// `words` that say where it stopped (empty when nothing was cut short).
[[noreturn]] void EndBySignal(int sig, std::string words);

}  // namespace console
