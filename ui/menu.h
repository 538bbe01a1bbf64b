// The framed pop-up menu: its description, a box drawer and the menu routines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct MenuRecord {
  std::string Title = std::string(30, ' ');  // fixed 30; all blanks means no title box
  std::int16_t ItemCount = 0;
  std::int16_t TopRow = 0;
  std::int16_t LeftColumn = 0;
  std::int16_t RightColumn = 0;
  std::int16_t NormalFg = 0, NormalBg = 0;
  std::int16_t HighlightFg = 0, HighlightBg = 0;
  std::int16_t BarFg = 0, BarBg = 0;
};

struct MenuItem {
  std::string Name = std::string(40, ' ');  // fixed 40
  std::string HotKey = " ";                 // fixed 1
  std::int16_t HotKeyPos = 0;               // 0: the arrow keys pass over the item
  std::string Help = std::string(79, ' ');  // fixed 79
};

// Items are numbered from 1; element 0 is unused.
using MenuItems = std::vector<MenuItem>;

// A single-line box in the current colours, interior cleared; every line is ended, so the
// cursor ends at column 1 of the row below. Rows within 1 to 23, columns within 1 to 80.
void DrawFrame(const std::int16_t& top, const std::int16_t& left, const std::int16_t& bottom,
               const std::int16_t& right);

// The menu box, its title box and the item names with their hot keys; leaves (7, 0).
void DrawMenu(const MenuRecord& menu, const MenuItems& items);

// Lets the operator pick an item: arrows move the bar, Enter or a hot key picks, the help
// of the highlighted item scrolls along the bottom border meanwhile. `choice` holds the
// hot key to start on and comes back as the hot key picked. Leaves (7, 0) and "WAIT".
void RunMenu(const MenuRecord& menu, const MenuItems& items, std::string& choice);

}  // namespace ui
