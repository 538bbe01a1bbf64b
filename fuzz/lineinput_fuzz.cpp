// LineInput fed arbitrary key sequences in a field of arbitrary size and place.
#include <cstdint>
#include <string>

#include "console/console.h"
#include "fuzz/fuzz_support.h"
#include "ui/lineinput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  host::ScriptedHost& machine = zunfuzz::FreshHost();
  const std::int16_t max = static_cast<std::int16_t>(1 + data[0] % 40);
  const int row = 1 + data[1] % 23;
  const int col = 1 + data[2] % (80 - max);
  const std::size_t start_length = std::min<std::size_t>(data[3] % (max + 1), size - 4);
  std::string text(reinterpret_cast<const char*>(data + 4), start_length);
  // The rest are keys: byte 0 takes the next byte as a scan code.
  for (std::size_t i = 4 + start_length; i < size; ++i) {
    if (data[i] == 0 && i + 1 < size) {
      machine.AddKey(0, host::Key::ExtendedCode(data[++i]));
    } else if (data[i] != 0) {
      machine.AddKey(0, host::Key::Byte(static_cast<char>(data[i])));
    }
  }
  machine.AddKey(0, "\r");
  console::Locate(row, col);
  ui::LineInput(text, max);
  ZUN_FUZZ_CHECK(text.size() <= static_cast<std::size_t>(max));
  ZUN_FUZZ_CHECK(console::CursorRow() == row && console::CursorColumn() == col);
  ZUN_FUZZ_CHECK(console::Foreground() == 7 && console::Background() == 0);
  ZUN_FUZZ_CHECK(machine.Text(25, 75, 4) == "WAIT");
  return 0;
}
