#include "ui/console.h"
#include "ui/lineinput.h"
#include "ui/menu.h"
#include "ui/sound.h"
#include "userfile/userfile.h"

namespace userfile {
namespace {

const std::string kBlankRow(80, ' ');

void RowOneMessage(std::string_view message) {
  ui::Locate(1, 1);
  ui::WriteLine(ui::FixedField(message, 80));
  ui::ErrorBuzz();
}

}  // namespace

void LoadFileCommand() {
  ui::Locate(1, 1);
  ui::Write("ENTER FULL PATHNAME TO USER.LST FILE:  ");
  ui::LineInput(UserPath, 40);

  OpenFailed = 0;
  std::int64_t length_bytes = 0;
  if (ui::OpenForTest(UserPath, length_bytes) != host::FileStatus::kOk) OpenFailed = 1;

  if (OpenFailed == 1) {
    RowOneMessage("INVALID FILE NAME");
  } else if (WholeRecords(length_bytes) > kMaxRecords) {
    // No record count may wrap, so such a file is turned away before any backup.
    RowOneMessage("FILE TOO LARGE");
  } else {
    FileLoaded = 0;
    // A load without a good backup would let a later UNDO bring back an older file.
    if (!BackupUserFile(UserPath)) {
      RowOneMessage("BACKUP FAILED - FILE NOT LOADED");
    } else if (!LoadUserFile(UserPath)) {
      RowOneMessage("INVALID FILE NAME");
    } else {
      ShowColors(ColorBlock);
      ui::Locate(3, 1);
      ui::Write("There are");
      ui::WriteNumber(RecordCount);
      ui::WriteLine(" user records.");
    }
  }
  ShowRangeStatus("RECORDS");
}

bool BackupUserFile(const std::string& path) {
  ui::Locate(1, 1);
  ui::WriteLine(kBlankRow);
  ui::Locate(1, 1);
  ui::Write("Backing up ");
  ui::Write(path);
  ui::WriteLine(" to .\\KORV.BAK");
  const bool copied = ui::RunCommand({"COPY", path, std::string(kBackupName)});
  ui::Locate(1, 1);
  ui::WriteLine(kBlankRow);
  ui::WriteLine(kBlankRow);
  return copied;
}

bool LoadUserFile(const std::string& path) {
  if (ui::OpenByteMode(path) != host::FileStatus::kOk) return false;
  std::string block;
  std::int64_t length_bytes = 0;
  if (ui::ReadBytes(kColorBlockStart, kColorBlockBytes, block) != host::FileStatus::kOk ||
      ui::FileLength(length_bytes) != host::FileStatus::kOk) {
    ui::CloseFile();
    return false;
  }
  ColorBlock = block;
  // The file may have grown since the test open; the count never wraps.
  RecordCount = static_cast<std::int16_t>(std::min(WholeRecords(length_bytes), kMaxRecords));
  RangeTo = RecordCount;
  ui::CloseFile();
  FileLoaded = 1;
  LoadedPath = path;
  return true;
}

void ShowColors(const std::string& block) {
  ui::Locate(1, 1);
  ui::Write("B/W  Colors =");
  ui::Locate(2, 1);
  ui::Write("ANSI Colors =");
  for (int r = 0; r <= 1; ++r) {
    for (int k = 0; k <= 9; ++k) {
      const ColorPair pair = DecodeAttribute(static_cast<std::uint8_t>(block[10 * r + k]));
      ui::SetColor(pair.fg, pair.bg);
      ui::Locate(r + 1, 40 + 3 * k);
      ui::WriteNumber(k);
    }
  }
}

}  // namespace userfile
