// The console's writes of arbitrary bytes at arbitrary positions and colours.
#include <algorithm>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zunfuzz::FreshHost();
  std::size_t i = 0;
  while (i + 3 <= size) {
    const int op = data[i] % 4;
    const int a = data[i + 1];
    const int b = data[i + 2];
    i += 3;
    if (op == 0) {
      console::Locate(1 + a % 25, 1 + b % 80);
    } else if (op == 1) {
      console::SetColor(a % 32, b % 16);
    } else {
      const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(a % 100), size - i);
      const std::string bytes(reinterpret_cast<const char*>(data + i), length);
      i += length;
      if (op == 2) {
        console::Write(bytes);
      } else {
        console::WriteLine(bytes);
      }
    }
    // The cursor stays on the screen; a line end or a wrap never leaves row 24.
    ZUN_FUZZ_CHECK(console::CursorRow() >= 1 && console::CursorRow() <= 25);
    ZUN_FUZZ_CHECK(console::CursorColumn() >= 1 && console::CursorColumn() <= 80);
    if (op == 3) ZUN_FUZZ_CHECK(console::CursorColumn() == 1 && console::CursorRow() <= 24);
  }
  return 0;
}
