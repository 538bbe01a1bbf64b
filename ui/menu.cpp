#include "ui/menu.h"

#include "ui/console.h"
#include "ui/scrolltext.h"
#include "ui/sound.h"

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
  SetColor(menu.BarFg, menu.BarBg);
  Locate(menu.TopRow + sel, menu.LeftColumn + 3);
  WriteLine(TrimRight(items[sel].Name));
}

void RemoveBar(const MenuRecord& menu, const MenuItems& items, int sel) {
  SetColor(menu.NormalFg, menu.NormalBg);
  Locate(menu.TopRow + sel, menu.LeftColumn + 3);
  WriteLine(TrimRight(items[sel].Name));
  SetColor(menu.HighlightFg, menu.HighlightBg);
  Locate(menu.TopRow + sel, menu.LeftColumn + items[sel].HotKeyPos + 2);
  WriteLine(items[sel].HotKey);
}

int MoveUp(const MenuItems& items, int count, int sel) {
  sel = sel == 1 ? count : sel - 1;
  while (items[sel].HotKeyPos == 0 && sel != 1) --sel;
  return sel;
}

int MoveDown(const MenuItems& items, int count, int sel) {
  sel = sel == count ? 1 : sel + 1;
  while (items[sel].HotKeyPos == 0 && sel != count) ++sel;
  return sel;
}

}  // namespace

std::string FixedField(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

std::string TrimRight(std::string_view text) {
  std::size_t end = text.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

void DrawFrame(const std::int16_t& top, const std::int16_t& left, const std::int16_t& bottom,
               const std::int16_t& right) {
  const std::size_t inner = right - left - 1 > 0 ? static_cast<std::size_t>(right - left - 1) : 0;
  Locate(top, left);
  WriteLine(kTopLeft + std::string(inner, kHorizontal) + kTopRight);
  for (int row = top + 1; row <= bottom - 1; ++row) {
    Locate(row, left);
    WriteLine(kVertical + std::string(inner, ' ') + kVertical);
  }
  Locate(bottom, left);
  WriteLine(kBottomLeft + std::string(inner, kHorizontal) + kBottomRight);
}

void DrawMenu(const MenuRecord& menu, const MenuItems& items) {
  SetColor(menu.NormalFg, menu.NormalBg);
  DrawFrame(menu.TopRow, menu.LeftColumn,
            static_cast<std::int16_t>(menu.TopRow + menu.ItemCount + 1), menu.RightColumn);
  const std::string title = TrimRight(menu.Title);
  if (!title.empty()) {
    const int a = static_cast<int>(title.size());
    const int c = (menu.LeftColumn + menu.RightColumn) / 2 - a / 2;
    DrawFrame(static_cast<std::int16_t>(menu.TopRow - 2), static_cast<std::int16_t>(c - 2),
              menu.TopRow, static_cast<std::int16_t>(c + a + 1));
    SetColor(menu.HighlightFg, menu.HighlightBg);
    Locate(menu.TopRow - 1, c);
    WriteLine(title);
    SetColor(menu.NormalFg, menu.NormalBg);
    Locate(menu.TopRow, c - 2);
    Write(std::string(1, kJunctionUp));
    Locate(menu.TopRow, c + a + 1);
    WriteLine(std::string(1, kJunctionUp));
  }
  for (int i = 1; i <= menu.ItemCount; ++i) {
    SetColor(menu.NormalFg, menu.NormalBg);
    Locate(menu.TopRow + i, menu.LeftColumn + 3);
    WriteLine(TrimRight(items[i].Name));
    if (items[i].Name[0] != ' ') {
      Locate(menu.TopRow + i, menu.LeftColumn + items[i].HotKeyPos + 2);
      SetColor(menu.HighlightFg, menu.HighlightBg);
      WriteLine(items[i].HotKey);
    }
  }
  SetColor(7, 0);
}

void RunMenu(const MenuRecord& menu, const MenuItems& items, std::string& choice) {
  Locate(25, 75);
  Write("    ");
  const int count = menu.ItemCount;
  int sel = count;
  for (int i = 1; i <= count - 1; ++i) {
    if (items[i].HotKeyPos > 0 && items[i].HotKey == choice) {
      sel = i;
      break;
    }
  }
  choice.clear();
  DrawBar(menu, items, sel);
  const std::int16_t help_row = static_cast<std::int16_t>(menu.TopRow + count + 1);
  const std::int16_t help_col = static_cast<std::int16_t>(menu.LeftColumn + 1);
  const std::int16_t help_width = static_cast<std::int16_t>(menu.RightColumn - menu.LeftColumn - 1);
  const std::int16_t refused = 0;
  const std::int16_t picked = 1;
  while (choice.empty()) {
    std::string text = TrimRight(items[sel].Help);
    ScrollText(text, help_row, help_col, help_width);
    const host::Key key = host::Key::FromText(text);
    RemoveBar(menu, items, sel);
    if (key.Is(host::Scan::kUp)) {
      sel = MoveUp(items, count, sel);
    } else if (key.Is(host::Scan::kDown)) {
      sel = MoveDown(items, count, sel);
    } else if (key.IsExtended()) {
      SoundCue(refused);
    } else if (key.IsByte('\r')) {
      choice = items[sel].HotKey;
      SoundCue(picked);
    } else {
      char c = key.AsByte();
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      const std::string upper(1, c);
      for (int i = 1; i <= count; ++i) {
        if (items[i].HotKeyPos > 0 && items[i].HotKey == upper) {
          sel = i;
          choice = upper;
          break;
        }
      }
      SoundCue(choice.empty() ? refused : picked);
    }
    DrawBar(menu, items, sel);
  }
  SetColor(23, 0);
  Locate(25, 75);
  Write("WAIT");
  SetColor(7, 0);
}

}  // namespace ui
