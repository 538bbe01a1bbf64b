/*
 * Paints a framed menu and then moves a highlight bar over it until an item is picked. DrawMenu
 * has to come first, because RunMenu repaints only the names the bar touches and the help on the
 * bottom border. Item numbers double as row offsets from TopRow. While the bar rests, ScrollText
 * holds control and hands back the key that ended it.
 */
#include "ui/menu.h"

#include "console/console.h"
#include "console/sound.h"
#include "console/text.h"
#include "ui/scrolltext.h"
#include "ui/wait_indicator.h"

namespace ui {
namespace {

constexpr char kTopLeft = static_cast<char>(218);
constexpr char kTopRight = static_cast<char>(191);
constexpr char kBottomLeft = static_cast<char>(192);
constexpr char kBottomRight = static_cast<char>(217);
constexpr char kHorizontal = static_cast<char>(196);
constexpr char kVertical = static_cast<char>(179);
constexpr char kJunctionUp = static_cast<char>(193);

void DrawBar(const MenuRecord& menu, const MenuItems& items, int sel) {
  console::SetColor(menu.BarFg, menu.BarBg);
  console::Locate(menu.TopRow + sel, menu.LeftColumn + 3);
  console::WriteLine(console::TrimRight(items[sel].Name));
}

// Repaints the name first and the hot key over it. HotKeyPos counts from 1 within the name:
// position 1 lands on LeftColumn + 3, the name's first cell.
void RemoveBar(const MenuRecord& menu, const MenuItems& items, int sel) {
  console::SetColor(menu.NormalFg, menu.NormalBg);
  console::Locate(menu.TopRow + sel, menu.LeftColumn + 3);
  console::WriteLine(console::TrimRight(items[sel].Name));
  console::SetColor(menu.HighlightFg, menu.HighlightBg);
  console::Locate(menu.TopRow + sel, menu.LeftColumn + items[sel].HotKeyPos + 2);
  console::WriteLine(items[sel].HotKey);
}

// Wraps from item 1 to the last, then passes upward over items with HotKeyPos 0: if item 3 is such
// an item, up from 4 gives 2. The search stops at item 1 whatever its position, so it ends and
// stays inside the items.
int MoveUp(const MenuItems& items, int count, int sel) {
  sel = sel == 1 ? count : sel - 1;
  while (items[sel].HotKeyPos == 0 && sel != 1) --sel;
  return sel;
}

// Mirrors MoveUp: the wrap goes to item 1 and the search stops at the last item.
int MoveDown(const MenuItems& items, int count, int sel) {
  sel = sel == count ? 1 : sel + 1;
  while (items[sel].HotKeyPos == 0 && sel != count) ++sel;
  return sel;
}

}  // namespace

void DrawFrame(const std::int16_t& top, const std::int16_t& left, const std::int16_t& bottom,
               const std::int16_t& right) {
  // Without the clamp, touching or crossed columns could turn a negative width into a huge
  // unsigned one.
  const std::size_t inner = right - left - 1 > 0 ? static_cast<std::size_t>(right - left - 1) : 0;
  console::Locate(top, left);
  console::WriteLine(kTopLeft + std::string(inner, kHorizontal) + kTopRight);
  for (int row = top + 1; row <= bottom - 1; ++row) {
    console::Locate(row, left);
    console::WriteLine(kVertical + std::string(inner, ' ') + kVertical);
  }
  console::Locate(bottom, left);
  console::WriteLine(kBottomLeft + std::string(inner, kHorizontal) + kBottomRight);
}

void DrawMenu(const MenuRecord& menu, const MenuItems& items) {
  console::SetColor(menu.NormalFg, menu.NormalBg);
  // One row per item plus two borders: with TopRow 5 and 4 items, the names take rows 6 to 9 and
  // the bottom border row 10.
  DrawFrame(menu.TopRow, menu.LeftColumn,
            static_cast<std::int16_t>(menu.TopRow + menu.ItemCount + 1), menu.RightColumn);
  const std::string title = console::TrimRight(menu.Title);
  if (!title.empty()) {
    const int a = static_cast<int>(title.size());
    // Centres the title with one blank on either side. For columns 10 to 50 and a title of 8, c is
    // 26, the title fills 26 to 33 and its box spans 24 to 35.
    const int c = (menu.LeftColumn + menu.RightColumn) / 2 - a / 2;
    DrawFrame(static_cast<std::int16_t>(menu.TopRow - 2), static_cast<std::int16_t>(c - 2),
              menu.TopRow, static_cast<std::int16_t>(c + a + 1));
    console::SetColor(menu.HighlightFg, menu.HighlightBg);
    console::Locate(menu.TopRow - 1, c);
    console::WriteLine(title);
    // The title box shares its bottom row with the menu's top border, and its corners have just
    // cut into that border. The junctions join the two, so they must be drawn after both frames.
    console::SetColor(menu.NormalFg, menu.NormalBg);
    console::Locate(menu.TopRow, c - 2);
    console::Write(std::string(1, kJunctionUp));
    console::Locate(menu.TopRow, c + a + 1);
    console::WriteLine(std::string(1, kJunctionUp));
  }
  for (int i = 1; i <= menu.ItemCount; ++i) {
    console::SetColor(menu.NormalFg, menu.NormalBg);
    console::Locate(menu.TopRow + i, menu.LeftColumn + 3);
    console::WriteLine(console::TrimRight(items[i].Name));
    if (items[i].Name[0] != ' ') {
      console::Locate(menu.TopRow + i, menu.LeftColumn + items[i].HotKeyPos + 2);
      console::SetColor(menu.HighlightFg, menu.HighlightBg);
      console::WriteLine(items[i].HotKey);
    }
  }
  console::SetColor(7, 0);
}

void RunMenu(const MenuRecord& menu, const MenuItems& items, std::string& choice) {
  ShowWaiting();
  const int count = menu.ItemCount;
  // The last item is the fallback, which is why the search below leaves it out.
  int sel = count;
  for (int i = 1; i <= count - 1; ++i) {
    if (items[i].HotKeyPos > 0 && items[i].HotKey == choice) {
      sel = i;
      break;
    }
  }
  // Cleared only after the search has used it, since an empty choice keeps the loop running.
  choice.clear();
  DrawBar(menu, items, sel);
  const std::int16_t help_row = static_cast<std::int16_t>(menu.TopRow + count + 1);
  const std::int16_t help_col = static_cast<std::int16_t>(menu.LeftColumn + 1);
  const std::int16_t help_width = static_cast<std::int16_t>(menu.RightColumn - menu.LeftColumn - 1);
  const std::int16_t refused = 0;
  const std::int16_t picked = 1;
  while (choice.empty()) {
    std::string text = console::TrimRight(items[sel].Help);
    // The help goes in and the key comes out through the same string. DrawBar ran last, so the
    // help scrolls in the bar's colours.
    ScrollText(text, help_row, help_col, help_width);
    const host::Key key = host::Key::FromText(text);
    // The bar comes off before `sel` changes and is drawn again after, so one row at a time is
    // highlighted.
    RemoveBar(menu, items, sel);
    if (key.Is(host::Scan::kUp)) {
      sel = MoveUp(items, count, sel);
    } else if (key.Is(host::Scan::kDown)) {
      sel = MoveDown(items, count, sel);
    } else if (key.IsExtended()) {
      console::SoundCue(refused);
    } else if (key.IsByte('\r')) {
      // Ends the loop only if HotKey is not empty; a blank counts as a pick.
      choice = items[sel].HotKey;
      console::SoundCue(picked);
    } else {
      char c = key.AsByte();
      // Typed letters are raised to upper case but the stored hot keys are not, so a lower-case
      // HotKey would never match here.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      const std::string upper(1, c);
      for (int i = 1; i <= count; ++i) {
        if (items[i].HotKeyPos > 0 && items[i].HotKey == upper) {
          sel = i;
          choice = upper;
          break;
        }
      }
      console::SoundCue(choice.empty() ? refused : picked);
    }
    DrawBar(menu, items, sel);
  }
  ShowWorking();
}

}  // namespace ui
