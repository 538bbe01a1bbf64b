#include <algorithm>
#include <vector>

#include "ui/console.h"
#include "ui/dos.h"
#include "ui/menu.h"
#include "ui/sound.h"
#include "userfile/userfile.h"

namespace userfile {
namespace {

const std::string kBlankRow(80, ' ');

ChangeOutcome Stopped(std::int16_t record, std::string_view reason = {}) {
  ui::CloseFile();
  ChangeOutcome outcome;
  outcome.ok = false;
  outcome.reason = std::string(reason);
  outcome.record = record;
  return outcome;
}

}  // namespace

void ApplyColors() {
  if (FileLoaded != 1) return;
  const ChangeOutcome outcome = WriteColorBlocks([](std::int16_t record) {
    ui::Locate(20, 1);
    ui::WriteItems({"Changed Record #", ui::NumberItem(record).text()}, true);
  });
  if (!outcome.ok) {
    ui::Locate(20, 1);
    ui::Write(ui::FixedField("CHANGE FAILED AT RECORD #" + ui::NumberText(outcome.record), 80));
    ShowReason(21, outcome.reason);
    ui::ErrorBuzz();
    return;
  }
  // No reason of an earlier failure may stay under the closing line.
  BlankRows(21, 21);
  ui::Locate(20, 1);
  ui::Write("FINISHED             ");
}

ChangeOutcome WriteColorBlocks(const std::function<void(std::int16_t)>& on_record) {
  if (ui::OpenByteMode(LoadedPath) != host::FileStatus::kOk) return Stopped(RangeFrom);
  host::FileIdentity opened;
  if (ui::IdentifyFile(opened) != host::FileStatus::kOk) return Stopped(RangeFrom);
  if (!opened.SameFile(LoadedIdentity)) return Stopped(RangeFrom, kReplacedSinceLoad);
  // Two runs from different start directories must not write one board at once.
  if (const host::FileStatus lock = ui::LockFile(); lock != host::FileStatus::kOk) {
    return Stopped(RangeFrom, lock == host::FileStatus::kInUse ? std::string(kUserFileInUse)
                                                               : FileReason(lock, LoadedPath));
  }
  // Only records that exist both at the load and now are written: the file never grows.
  std::int64_t existing = std::min<std::int64_t>(RecordCount, WholeRecords(opened.length_bytes));
  const int last = static_cast<int>(std::min<std::int64_t>(RangeTo, existing - 1));
  for (int r = RangeFrom; r <= last; ++r) {
    const auto record = static_cast<std::int16_t>(r);
    // The file may be cut short while it is written. Its length is read again every
    // kLengthCheckRecords records and no record past the end found then is written; a cut
    // just after a check can still see up to that many records written past the new end.
    if (r > RangeFrom && (r - RangeFrom) % kLengthCheckRecords == 0) {
      std::int64_t length_bytes = 0;
      if (ui::FileLength(length_bytes) != host::FileStatus::kOk) return Stopped(record);
      existing = std::min(existing, WholeRecords(length_bytes));
    }
    if (r >= existing) return Stopped(record);
    if (ui::WriteBytes(ColorBlockPosition(r), ColorBlock) != host::FileStatus::kOk) {
      return Stopped(record);
    }
    on_record(record);
  }
  // A file put in the path's place meanwhile (another run's UNDO, a board that saves by
  // rename) holds none of these writes.
  host::FileIdentity named;
  if (ui::StatPath(LoadedPath, true, named) != host::FileStatus::kOk || !named.SameFile(opened)) {
    return Stopped(RangeFrom, kReplacedDuringChange);
  }
  ui::CloseFile();
  return {};
}

void UndoCommand() {
  if (FileLoaded == 1) {
    ui::LocateRow(20);
    const StepOutcome outcome = RestoreUserFile();
    // The report ends with a line end; a long first line may have pushed it down a row.
    const int report_end = ui::CursorRow();
    ui::LocateRow(20);
    ui::WriteLine(kBlankRow);
    ui::WriteLine(kBlankRow);
    BlankRows(22, report_end - 1);
    if (!outcome.ok) {
      ui::Locate(20, 1);
      ui::Write("UNDO FAILED - USER FILE NOT RESTORED");
      ShowReason(21, outcome.reason);
      ui::ErrorBuzz();
    }
  } else {
    ui::Locate(1, 1);
    ui::WriteLine("NO FILE LOADED YET!" + std::string(63, ' '));
    ui::ErrorBuzz();
  }
}

namespace {

// Whether `span` lies inside the colour block of one record after the template.
bool InsideAColourBlock(const host::ByteSpan& span) {
  const std::int64_t record = span.offset / kRecordBytes;
  const std::int64_t start = span.offset % kRecordBytes;
  return record >= 1 && start >= kColorBlockStart - 1 &&
         start + span.length_bytes <= kColorBlockStart - 1 + kColorBlockBytes;
}

// Without a load, KORV.BAK goes back only over the file it was made from, with nothing but
// colours written since: the same length, and differences only inside colour blocks.
StepOutcome MadeFrom(const std::string& path, host::CopyChecks& checks) {
  if (const StepOutcome lock = LockBackups(); !lock.ok) return lock;
  std::vector<host::ByteSpan> spans;
  host::FileIdentity backup;
  host::FileIdentity user;
  std::string failed;
  const host::FileStatus status =
      ui::DiffFiles(kBackupName, true, path, spans, backup, user, failed);
  if (status != host::FileStatus::kOk) return {false, FileReason(status, failed)};
  if (backup.length_bytes != user.length_bytes ||
      !std::all_of(spans.begin(), spans.end(), InsideAColourBlock)) {
    return {false, std::string(kNotMadeFromThisFile)};
  }
  checks.source = backup;
  checks.destination = user;
  checks.only_in_place = true;
  return {};
}

}  // namespace

StepOutcome RestoreUserFile() {
  host::CopyChecks checks;
  checks.own_source = true;
  checks.in_place = true;
  if (FileLoaded == 1) {
    checks.source = BackupIdentity;
    checks.destination = LoadedIdentity;
  } else if (const StepOutcome made = MadeFrom(UserPath, checks); !made.ok) {
    return made;
  }
  const std::string& path = FileLoaded == 1 ? LoadedPath : UserPath;
  const host::CommandResult copy = ui::RunCommand({"COPY", std::string(kBackupName), path}, checks);
  switch (copy.mismatch) {
    case host::CopyMismatch::kSource:
      return {false, std::string(kBackupChanged)};
    case host::CopyMismatch::kDestination:
      return {false, std::string(kReplacedSinceLoad)};
    case host::CopyMismatch::kNone:
    case host::CopyMismatch::kShortSource:
      break;
  }
  if (!copy.succeeded) return {false, copy.reason};
  if (FileLoaded == 1) LoadedIdentity = copy.written;
  return {};
}

}  // namespace userfile
