#include "app/shell.h"

#include "app/detect.h"
#include "app/title.h"
#include "ui/console.h"
#include "ui/lineinput.h"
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
      ui::EndProgram(0);
    } else if (MenuChoice == "U") {
      userfile::UndoCommand();
    }
  }
}

}  // namespace

void FillMenu() {
  Menu = ui::MenuRecord{};
  Menu.Title = ui::FixedField("ZUN GLOBAL COLOR EDITOR", 30);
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
  MenuItems.assign(6, ui::MenuItem{});
  for (int i = 1; i <= 5; ++i) {
    const ItemRow& row = kItems[i - 1];
    MenuItems[i].Name = ui::FixedField(row.name, 40);
    MenuItems[i].HotKey = ui::FixedField(row.hot_key, 1);
    MenuItems[i].HotKeyPos = row.hot_key_pos;
    MenuItems[i].Help = ui::FixedField(row.help, 79);
  }
}

void ResetState() {
  userfile::ResetState();
  ui::SoundOn = 0;
  AdapterName = ui::FixedField("", 9);
  MenuChoice = "L";
  Menu = ui::MenuRecord{};
  MenuItems.clear();
}

void StartUp() {
  ResetState();
  AdapterName = DetectDisplay();
  ShowTitle();
  FillMenu();
  ui::ClearScreen();
  ui::Write("Detected a ");
  ui::Write(ui::TrimRight(AdapterName));
  ui::WriteLine(" video board.");
  ui::Locate(2, 1);
  ui::Write("Sound on? (Y/N) :");
  std::string answer;
  ui::LineInput(answer, 1);
  ui::SoundOn = (answer == "N" || answer == "n") ? 0 : 1;
  ui::ClearScreen();
  ui::DrawMenu(Menu, MenuItems);
  userfile::ShowRangeStatus("RECORDS");
}

int Run(host::Host& machine, std::string& failure) {
  ui::AttachHost(machine);
  try {
    StartUp();
    CommandLoop();
  } catch (const ui::ProgramEnd& end) {
    return end.status;
  } catch (const ui::Failure& error) {
    failure = error.what();
    return 1;
  }
}

}  // namespace app
