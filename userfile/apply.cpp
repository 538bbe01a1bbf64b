#include <algorithm>

#include "ui/console.h"
#include "ui/menu.h"
#include "ui/sound.h"
#include "userfile/userfile.h"

namespace userfile {
namespace {

void ChangeFailed(int record) {
  ui::CloseFile();
  const std::string text = "CHANGE FAILED AT RECORD #" + ui::NumberText(record);
  ui::Locate(20, 1);
  ui::Write(ui::FixedField(text, 80));
  ui::ErrorBuzz();
}

}  // namespace

void ApplyColors() {
  if (FileLoaded != 1) return;
  if (ui::OpenByteMode(LoadedPath) != host::FileStatus::kOk) {
    ChangeFailed(RangeFrom);
    return;
  }
  // Only records that exist both at the load and now are written: the file never grows.
  std::int64_t length_bytes = 0;
  if (ui::FileLength(length_bytes) != host::FileStatus::kOk) {
    ChangeFailed(RangeFrom);
    return;
  }
  const std::int64_t existing = std::min<std::int64_t>(RecordCount, WholeRecords(length_bytes));
  const int last = static_cast<int>(std::min<std::int64_t>(RangeTo, existing - 1));
  for (int r = RangeFrom; r <= last; ++r) {
    if (ui::WriteBytes(ColorBlockPosition(r), ColorBlock) != host::FileStatus::kOk) {
      ChangeFailed(r);
      return;
    }
    ui::Locate(20, 1);
    ui::WriteItems({"Changed Record #", ui::NumberItem(r).text()}, true);
  }
  ui::CloseFile();
  ui::Locate(20, 1);
  ui::Write("FINISHED             ");
}

void UndoCommand() {
  if (FileLoaded == 1) {
    ui::LocateRow(20);
    const bool restored = ui::RunCommand({"COPY", std::string(kBackupName), LoadedPath});
    ui::LocateRow(20);
    ui::WriteLine(std::string(80, ' '));
    ui::WriteLine(std::string(80, ' '));
    if (!restored) {
      ui::Locate(20, 1);
      ui::Write("UNDO FAILED - USER FILE NOT RESTORED");
      ui::ErrorBuzz();
    }
  } else {
    ui::Locate(1, 1);
    ui::WriteLine("NO FILE LOADED YET!" + std::string(63, ' '));
    ui::ErrorBuzz();
  }
}

}  // namespace userfile
