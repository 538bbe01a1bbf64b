#include "userfile/userfile.h"

#include "host/file_reason.h"
#include "ui/console.h"
#include "ui/dos.h"
#include "ui/menu.h"

namespace userfile {

std::int64_t ColorBlockPosition(std::int64_t record) {
  return kRecordBytes * record + kColorBlockStart;
}

std::int64_t WholeRecords(std::int64_t length_bytes) { return length_bytes / kRecordBytes; }

ColorPair DecodeAttribute(std::uint8_t attr) {
  const int fg = (attr & 15) + ((attr & 128) != 0 ? 16 : 0);
  return {fg, (attr & 112) / 16};
}

void ResetState() {
  UserPath = std::string(kDefaultUserPath);
  ColorBlock = std::string(kColorBlockBytes, ' ');
  FileLoaded = 0;
  RecordCount = 0;
  RangeText.assign(1, '*');
  RangeFrom = 1;
  RangeTo = 1;
  OpenFailed = 0;
  LoadedPath.clear();
  LoadedIdentity = {};
  BackupIdentity = {};
  BackupSource = {};
}

StepOutcome LockBackups() {
  const host::FileStatus status = ui::LockDrive();
  if (status == host::FileStatus::kOk) return {};
  if (status == host::FileStatus::kInUse) return {false, std::string(kBackupInUse)};
  return {false, host::FileReason(status, "C:\\")};
}

bool NamesABackup(std::string_view path, std::string& reason) {
  host::FileIdentity named;
  if (ui::StatPath(path, true, named) != host::FileStatus::kOk) return false;
  for (const std::string_view backup : {kBackupName, kPreviousBackupName}) {
    host::FileIdentity held;
    if (ui::StatPath("C:\\" + std::string(backup), false, held) == host::FileStatus::kOk &&
        held.SameFile(named)) {
      reason = std::string(backup) + " IS A BACKUP, NOT A USER FILE";
      return true;
    }
  }
  return false;
}

void ShowReason(int row, std::string_view reason) {
  ui::Locate(row, 1);
  ui::Write(ui::FixedField(reason, 80));
}

void BlankRows(int first, int last) {
  for (int row = first; row <= last; ++row) {
    ui::Locate(row, 1);
    ui::Write(kBlankRow);
  }
}

void ShowRangeStatus(std::string_view word) {
  ui::Locate(15, 14);
  ui::Write(word);
  ui::WriteNumber(RangeFrom);
  ui::Write("TO");
  ui::WriteNumber(RangeTo);
  // The rest of row 15 too: a tail of an earlier, longer line would misstate the range.
  ui::Write(std::string(static_cast<std::size_t>(81 - ui::CursorColumn()), ' '));
  ui::WriteLine(kBlankRow);
}

}  // namespace userfile
