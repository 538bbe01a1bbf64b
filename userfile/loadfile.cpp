#include <algorithm>

#include "console/console.h"
#include "console/dos.h"
#include "console/sound.h"
#include "console/text.h"
#include "host/file_reason.h"
#include "ui/lineinput.h"
#include "userfile/userfile.h"

namespace userfile {
namespace {

// The message on row 1 and, where there is one, its reason on row 2.
void RowOneMessage(std::string_view message, std::string_view reason = {}) {
  console::Locate(1, 1);
  console::WriteLine(console::FixedField(message, 80));
  if (!reason.empty()) ShowReason(2, reason);
  console::ErrorBuzz();
}

// Row 1 as for any failed load, and the copy's own words on row 2.
void BackupFailed(std::string_view reason) {
  console::Locate(1, 1);
  console::WriteLine(console::FixedField("BACKUP FAILED - FILE NOT LOADED", 80));
  ShowReason(2, reason);
  console::ErrorBuzz();
}

}  // namespace

void LoadFileCommand() {
  console::Locate(1, 1);
  console::Write("ENTER FULL PATHNAME TO USER.LST FILE:  ");
  ui::LineInput(UserPath, 40);

  OpenFailed = 0;
  std::int64_t length_bytes = 0;
  std::string backup_name;
  // The backups are the program's own: loading one would let a load or UNDO write over it.
  const host::FileStatus opened = console::OpenForTest(UserPath, length_bytes);
  if (opened != host::FileStatus::kOk || NamesABackup(UserPath, backup_name)) {
    OpenFailed = 1;
  }

  if (OpenFailed == 1) {
    // A link that someone else planted is no mistyped name: the operator is told whose it is.
    RowOneMessage("INVALID FILE NAME", opened == host::FileStatus::kUntrustedLink
                                           ? host::FileReason(opened, UserPath)
                                           : std::string());
  } else if (WholeRecords(length_bytes) > kMaxRecords) {
    // No record count may wrap, so such a file is turned away before any backup.
    RowOneMessage("FILE TOO LARGE");
  } else {
    FileLoaded = 0;
    // A load without a good backup would let a later UNDO bring back an older file, and a
    // backup of a load that failed would push the good one out.
    LoadOutcome load;
    if (const BackupOutcome backup = BackupUserFile(UserPath); backup.unreadable) {
      RowOneMessage("INVALID FILE NAME");
    } else if (!backup.ok) {
      BackupFailed(backup.reason);
    } else if (load = LoadKeepingBackup(UserPath); load.backup_failed) {
      BackupFailed(load.reason);
    } else if (!load.ok) {
      RowOneMessage("INVALID FILE NAME");
    } else {
      ShowColors(ColorBlock);
      console::Locate(3, 1);
      console::Write("There are");
      console::WriteNumber(RecordCount);
      console::WriteLine(" user records.");
    }
  }
  ShowRangeStatus("RECORDS");
}

BackupOutcome BackupUserFile(const std::string& path) {
  console::Locate(1, 1);
  console::WriteLine(kBlankRow);
  console::Locate(1, 1);
  console::Write("Backing up ");
  console::Write(path);
  console::WriteLine(" to .\\KORV.BAK");
  const BackupOutcome outcome = BackUp(path);
  // The report ends with a line end: it took the rows from 2 to the one above the cursor.
  const int report_end = console::CursorRow();
  console::Locate(1, 1);
  console::WriteLine(kBlankRow);
  console::WriteLine(kBlankRow);
  BlankRows(3, report_end - 1);
  return outcome;
}

BackupOutcome BackUp(const std::string& path) {
  BackupOutcome outcome;
  if (const StepOutcome lock = LockBackups(); !lock.ok) {
    outcome.ok = false;
    outcome.reason = lock.reason;
    return outcome;
  }
  host::CopyChecks checks;
  checks.own_destination = true;
  checks.keep_replaced_as = std::string(kPreviousBackupName);
  checks.stage = true;
  const host::CommandResult copy =
      console::RunCommand({"COPY", path, std::string(kBackupName)}, checks);
  if (!copy.succeeded) {
    outcome.ok = false;
    outcome.reason = copy.reason;
    outcome.unreadable = copy.mismatch == host::CopyMismatch::kShortSource;
    return outcome;
  }
  BackupSource = copy.source;
  BackupIdentity = {};
  return outcome;
}

StepOutcome KeepBackup(bool keep) {
  const host::CommandResult done = console::FinishCopy(keep);
  if (!keep) return {};
  if (!done.succeeded) return {false, done.reason};
  BackupIdentity = done.written;
  return {};
}

LoadOutcome LoadKeepingBackup(const std::string& path) {
  LoadOutcome outcome;
  if (const StepOutcome load = LoadUserFile(path); !load.ok) {
    KeepBackup(false);
    outcome.ok = false;
    outcome.reason = load.reason;
  } else if (const StepOutcome kept = KeepBackup(true); !kept.ok) {
    FileLoaded = 0;
    outcome.ok = false;
    outcome.reason = kept.reason;
    outcome.backup_failed = true;
  }
  return outcome;
}

StepOutcome LoadUserFile(const std::string& path) {
  if (console::OpenByteMode(path) != host::FileStatus::kOk) return {false, "FILE CANNOT BE OPENED"};
  host::FileIdentity opened;
  std::string block;
  std::int64_t length_bytes = 0;
  if (console::IdentifyFile(opened) != host::FileStatus::kOk ||
      console::ReadBytes(kColorBlockStart, kColorBlockBytes, block) != host::FileStatus::kOk ||
      console::FileLength(length_bytes) != host::FileStatus::kOk) {
    console::CloseFile();
    return {false, "FILE CANNOT BE READ"};
  }
  console::CloseFile();
  // The backup must be of this very file, or a later UNDO would bring back another.
  if (!opened.SameFile(BackupSource)) return {false, "USER FILE REPLACED DURING LOAD"};
  ColorBlock = block;
  // The file may have grown since the test open; the count never wraps.
  RecordCount = static_cast<std::int16_t>(std::min(WholeRecords(length_bytes), kMaxRecords));
  RangeTo = RecordCount;
  FileLoaded = 1;
  LoadedPath = path;
  LoadedIdentity = opened;
  return {};
}

void ShowColors(const std::string& block) {
  console::Locate(1, 1);
  console::Write("B/W  Colors =");
  console::Locate(2, 1);
  console::Write("ANSI Colors =");
  for (int r = 0; r <= 1; ++r) {
    for (int k = 0; k <= 9; ++k) {
      const ColorPair pair = DecodeAttribute(static_cast<std::uint8_t>(block[10 * r + k]));
      console::SetColor(pair.fg, pair.bg);
      console::Locate(r + 1, 40 + 3 * k);
      console::WriteNumber(k);
    }
  }
}

}  // namespace userfile
