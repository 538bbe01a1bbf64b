#include "app/shell.h"

#include "app/detect.h"
#include "app/title.h"
#include "console/console.h"
#include "console/text.h"
#include "ui/lineinput.h"
#include "userfile/apply.h"
#include "userfile/loadfile.h"
#include "userfile/range.h"
#include "userfile/undo.h"
#include "userfile/userfile.h"

namespace app {
namespace {

struct ItemRow {
  const char* name;
  const char* hot_key;
  std::int16_t hot_key_pos;
  const char* help;
};

constexpr ItemRow kItems[] = {
    {"LOAD FILE", "L", 1, "Specify your user file.  Normally C:\\BBS\\GFILES\\USER.LST"},
    {"WHO TO CHANGE", "W", 1, "Specify a range of users to change."},
    {"CHANGE", "C", 1, "Make changes to the user file."},
    {"EXIT", "E", 1, "Leave this program"},
    {"UNDO", "U", 1,
     "Restore user file  W*A*R*N*I*N*G  This will overwrite your user.lst file with t"},
};

// The loop has no way out of its own: it ends when something it calls throws, as with the
// ProgramEnd that Run catches. A choice that matches no branch just runs the menu again.
[[noreturn]] void CommandLoop() {
  for (;;) {
    ui::RunMenu(Menu, MenuItems, MenuChoice);
    if (MenuChoice == "L") {
      userfile::LoadFileCommand();
    } else if (MenuChoice == "W") {
      userfile::WhoToChangeCommand();
    } else if (MenuChoice == "C") {
      userfile::ApplyColors();
    } else if (MenuChoice == "E") {
      console::EndProgram(0);
    } else if (MenuChoice == "U") {
      userfile::UndoCommand();
    }
  }
}

}  // namespace

void FillMenu() {
  Menu = ui::MenuRecord{};
  Menu.Title = console::FixedField("ZUN GLOBAL COLOR EDITOR", 30);
  Menu.ItemCount = 5;
  Menu.TopRow = 8;
  Menu.LeftColumn = 12;
  Menu.RightColumn = 46;
  Menu.NormalFg = 1;
  Menu.NormalBg = 11;
  Menu.HighlightFg = 15;
  Menu.HighlightBg = 11;
  Menu.BarFg = 11;
  Menu.BarBg = 1;
  // Items are counted from 1, so six entries serve five items: entry 0 stays blank and entry 5
  // takes kItems[4].
  MenuItems.assign(6, ui::MenuItem{});
  for (int i = 1; i <= 5; ++i) {
    const ItemRow& row = kItems[i - 1];
    MenuItems[i].Name = console::FixedField(row.name, 40);
    MenuItems[i].HotKey = console::FixedField(row.hot_key, 1);
    MenuItems[i].HotKeyPos = row.hot_key_pos;
    MenuItems[i].Help = console::FixedField(row.help, 79);
  }
}

void ResetState() {
  userfile::ResetState();
  console::SoundOn = 0;
  AdapterName = console::FixedField("", 9);
  MenuChoice = "L";
  Menu = ui::MenuRecord{};
  MenuItems.clear();
}

void StartUp() {
  ResetState();
  AdapterName = DetectDisplay();
  ShowTitle();
  // Has to come after ResetState, which empties Menu and MenuItems, and before DrawMenu is given
  // them.
  FillMenu();
  console::ClearScreen();
  console::Write("Detected a ");
  console::Write(console::TrimRight(AdapterName));
  console::WriteLine(" video board.");
  console::Locate(2, 1);
  console::Write("Sound on? (Y/N) :");
  std::string answer;
  ui::LineInput(answer, 1);
  // Only N or n turns sound off; an empty entry or another key turns it on.
  console::SoundOn = (answer == "N" || answer == "n") ? 0 : 1;
  console::ClearScreen();
  ui::DrawMenu(Menu, MenuItems);
  userfile::ShowRangeStatus("RECORDS");
}

int Run(host::Host& machine, std::string& failure) {
  console::AttachHost(machine);
  try {
    StartUp();
    CommandLoop();
  } catch (const console::ProgramEnd& end) {
    if (end.signal != 0) throw;  // the caller gives the terminal back first
    return end.status;
  } catch (const console::Failure& error) {
    failure = error.what();
    return 1;
  }
}

}  // namespace app
