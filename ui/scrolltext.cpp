#include "ui/scrolltext.h"

#include "console/console.h"

namespace ui {
namespace {
constexpr double kStep_s = 0.1;
}

void ScrollText(std::string& text, const std::int16_t& row, const std::int16_t& col,
                const std::int16_t& width) {
  if (col + width > 81) {
    text = "ERROR - ScrollText routine found 3rd parameter too big considering 2nd!";
    return;
  }
  if (row > 25) {
    text = "ERROR - ScrollText routine found 1st parameter past 25 lines!";
    return;
  }
  if (row < 1) {
    text = "ERROR - ScrollText routine found 1st parameter less than 1!";
    return;
  }
  if (col < 1) {
    text = "ERROR - ScrollText routine found 2nd parameter less than 1!";
    return;
  }
  if (col > 79) {
    text = "ERROR - ScrollText routine found 2nd parameter greater than 79!";
    return;
  }
  const std::size_t window_width = width > 0 ? static_cast<std::size_t>(width) : 0;
  text += "  ";
  if (text.size() <= window_width) text.append(window_width - text.size() + 1, ' ');
  std::string window = text.substr(0, window_width);
  std::size_t next = window_width + 1;
  host::Key key;
  for (;;) {
    console::Locate(row, col);
    console::Write(window);
    if (!window.empty()) {
      window.erase(0, 1);
      window += text[next - 1];
    }
    // A key cuts the step short, so the caller answers it at once.
    console::WaitFrom(console::Timer(), kStep_s, true);
    next = next + 1 > text.size() ? 1 : next + 1;
    key = console::InKey();
    if (!key.None()) break;
  }
  // A paste stops the marquee as a key would, but it is no key: it is dropped whole and
  // handed back as no key, which the menu refuses once.
  if (key.IsPasted()) key = key.IsPasteEnd() ? host::Key() : console::DropPaste();
  text = key.Text();
  console::Locate(row, col);
  console::Write(std::string(window_width, ' '));
}

}  // namespace ui
