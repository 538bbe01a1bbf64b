#include "userfile/userfile.h"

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

std::string FileReason(host::FileStatus status, std::string_view name) {
  const char* words = "Access denied";
  switch (status) {
    case host::FileStatus::kNotFound:
      words = "File not found";
      break;
    case host::FileStatus::kBadName:
      words = "Invalid file name";
      break;
    case host::FileStatus::kNotAFile:
      words = "Not a regular file";
      break;
    case host::FileStatus::kNoSpace:
      words = "Disk full";
      break;
    case host::FileStatus::kIoError:
      words = "I/O error";
      break;
    case host::FileStatus::kInUse:
      words = "In use by another run";
      break;
    case host::FileStatus::kOk:
    case host::FileStatus::kAccessDenied:
    case host::FileStatus::kNotOpen:
      break;
  }
  return std::string(words) + " - " + std::string(name);
}

StepOutcome LockBackups() {
  const host::FileStatus status = ui::LockDrive();
  if (status == host::FileStatus::kOk) return {};
  if (status == host::FileStatus::kInUse) return {false, std::string(kBackupInUse)};
  return {false, FileReason(status, "C:\\")};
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
    ui::Write(std::string(80, ' '));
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
  ui::WriteLine(std::string(80, ' '));
}

}  // namespace userfile
