#include "userfile/loadfile.h"

#include <algorithm>
#include <vector>

#include "console/console.h"
#include "console/dos.h"
#include "console/sound.h"
#include "console/text.h"
#include "host/files/file_reason.h"
#include "ui/lineinput.h"

namespace userfile {
namespace {

// A load turned away: its message on row 1, and on row 2, in place of the earlier load's
// second row of swatches, the words that say why. Row 3 keeps what it showed (the count of a
// load still in force, or nothing) unless the reason is too long for one row.
void Refused(std::string_view message, std::string_view reason) {
  console::Locate(1, 1);
  console::WriteLine(console::FixedField(message, 80));
  // Such a reason goes on from its "; " on row 3.
  const std::size_t split = reason.size() > 80 ? reason.find("; ") : std::string_view::npos;
  ShowReason(2, reason.substr(0, split));
  if (split != std::string_view::npos) ShowReason(3, reason.substr(split + 2));
  console::ErrorBuzz();
}

// A load that failed once it had begun, with nothing loaded afterwards: no count of an
// earlier load may stay on row 3 either.
void Failed(std::string_view message, std::string_view reason) {
  BlankRows(3, 3);
  Refused(message, reason);
}

// Whether the file `origin` names still holds what the backup `name` holds.
bool StillHolds(const host::BackupOrigin& origin, std::string_view name) {
  bool differs = false;
  host::FileIdentity backup;
  host::FileIdentity source;
  std::string failed;
  return console::CompareFiles(
             name, true, origin.dos_path, kReadChunkRecords * kRecordBytes,
             [&differs](std::int64_t, std::string_view, std::string_view) {
               differs = true;
               return false;
             },
             backup, source, failed) == host::FileStatus::kOk &&
         backup.length_bytes == source.length_bytes && !differs;
}

// A load that would drop KORV.BA1 may do so only when no copy is lost: the file it was made
// from still holds it, or KORV.BAK, which takes its name, was made from that same file. A
// KORV.BA1 that records no source is dropped as before.
StepOutcome MayPushOut() {
  host::BackupOrigin older;
  if (console::ReadOrigin(kPreviousBackupName, older) != host::FileStatus::kOk) return {};
  if (host::BackupOrigin newer;
      console::ReadOrigin(kBackupName, newer) == host::FileStatus::kOk && newer.SameSource(older)) {
    return {};
  }
  if (StillHolds(older, kPreviousBackupName)) return {};
  const std::string ba1(kPreviousBackupName);
  return {false, ba1 + " IS THE ONLY COPY OF " + older.dos_path +
                     " BEFORE ITS CHANGE; UNDO IT OR MOVE " + ba1 + " AWAY"};
}

}  // namespace

PathTest TestUserPath(const std::string& path) {
  PathTest test;
  test.ok = false;
  test.message = std::string(kInvalidFileName);
  if (const host::FileStatus status = console::OpenForTest(path, test.length_bytes);
      status != host::FileStatus::kOk) {
    test.reason = host::FileReason(status, path);
    return test;
  }
  // The backups are the program's own: loading one would let a load or UNDO write over it.
  if (NamesABackup(path, test.reason)) return test;
  // No record count may wrap, so such a file is turned away before any backup.
  if (const std::int64_t records = WholeRecords(test.length_bytes); records > kMaxRecords) {
    test.message = std::string(kFileTooLarge);
    test.reason = host::TooManyRecordsReason(records, kMaxRecords);
    return test;
  }
  test.ok = true;
  test.message.clear();
  return test;
}

void LoadFileCommand() {
  console::Locate(1, 1);
  console::Write("ENTER FULL PATHNAME TO USER.LST FILE:  ");
  ui::LineInput(UserPath, kMaxPathLength);

  OpenFailed = 0;
  const PathTest test = TestUserPath(UserPath);
  if (!test.ok && test.message == kInvalidFileName) OpenFailed = 1;

  if (!test.ok) {
    Refused(test.message, test.reason);
  } else {
    FileLoaded = 0;
    // A load without a good backup would let a later UNDO bring back an older file, and a
    // backup of a load that failed would push the good one out.
    LoadOutcome load;
    if (const BackupOutcome backup = BackupUserFile(UserPath); !backup.ok) {
      Failed(backup.Headline(), backup.reason);
    } else if (load = LoadKeepingBackup(UserPath); !load.ok) {
      Failed(load.Headline(), load.reason);
    } else {
      ShowColors(ColorBlock);
      console::Locate(3, 1);
      console::Write("There are");
      console::WriteNumber(RecordCount);
      console::Write(" user records.");
      // The rest of the row too: a longer count of an earlier load would leave its tail.
      console::Write(std::string(static_cast<std::size_t>(81 - console::CursorColumn()), ' '));
      console::WriteLine();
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
  const host::CommandResult copy = console::StageBackup(path, kBackupName, kPreviousBackupName);
  if (!copy.succeeded) {
    outcome.ok = false;
    outcome.reason = copy.reason;
    outcome.unreadable = copy.mismatch == host::CopyMismatch::kShortSource;
    return outcome;
  }
  if (copy.pushes_out_older) {
    if (const StepOutcome push = MayPushOut(); !push.ok) {
      console::FinishBackup(false);
      outcome.ok = false;
      outcome.reason = push.reason;
      return outcome;
    }
  }
  BackupSource = copy.source;
  BackupIdentity = {};
  return outcome;
}

StepOutcome KeepBackup(bool keep) {
  const host::CommandResult done = console::FinishBackup(keep);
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
