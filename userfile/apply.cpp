#include <algorithm>
#include <vector>

#include "host/file_reason.h"
#include "ui/console.h"
#include "ui/dos.h"
#include "ui/menu.h"
#include "ui/sound.h"
#include "userfile/userfile.h"

namespace userfile {
namespace {

const std::string kBlankRow(80, ' ');

ChangeOutcome Stopped(std::int16_t record, std::string_view reason) {
  ui::CloseFile();
  ChangeOutcome outcome;
  outcome.ok = false;
  outcome.reason = std::string(reason);
  outcome.record = record;
  return outcome;
}

// Why a file service on the loaded file failed, naming it as the load did.
std::string Why(host::FileStatus status) { return host::FileReason(status, LoadedPath); }

}  // namespace

void ApplyColors() {
  if (FileLoaded != 1) return;
  // Nothing of an earlier, longer message may stay on rows 20 and 21. The first progress
  // line blanks them in its own frame; later ones are written in place as ever, so
  // FINISHED still leaves the last digit of a five-digit record number in column 22.
  bool rows_taken = false;
  const ChangeOutcome outcome = WriteColorBlocks([&rows_taken](std::int16_t record) {
    ui::Locate(20, 1);
    if (rows_taken) {
      ui::WriteItems({"Changed Record #", ui::NumberItem(record).text()}, true);
      return;
    }
    rows_taken = true;
    const std::string number(ui::NumberItem(record).text());
    ui::WriteItems(
        {"Changed Record #", number, std::string(80 - 16 - number.size(), ' '), kBlankRow}, false);
  });
  if (!outcome.ok) {
    ui::Locate(20, 1);
    ui::Write(ui::FixedField("CHANGE FAILED AT RECORD #" + ui::NumberText(outcome.record), 80));
    ShowReason(21, outcome.reason);
    ui::ErrorBuzz();
    return;
  }
  if (!rows_taken) BlankRows(20, 21);
  ui::Locate(20, 1);
  ui::Write("FINISHED             ");
}

ChangeOutcome WriteColorBlocks(const std::function<void(std::int16_t)>& on_record) {
  if (const host::FileStatus open = ui::OpenByteMode(LoadedPath); open != host::FileStatus::kOk) {
    return Stopped(RangeFrom, Why(open));
  }
  host::FileIdentity opened;
  if (const host::FileStatus identify = ui::IdentifyFile(opened);
      identify != host::FileStatus::kOk) {
    return Stopped(RangeFrom, Why(identify));
  }
  if (!opened.SameFile(LoadedIdentity)) return Stopped(RangeFrom, kReplacedSinceLoad);
  // Two runs from different start directories must not write one board at once.
  if (const host::FileStatus lock = ui::LockFile(); lock != host::FileStatus::kOk) {
    return Stopped(RangeFrom,
                   lock == host::FileStatus::kInUse ? std::string(kUserFileInUse) : Why(lock));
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
      if (const host::FileStatus length = ui::FileLength(length_bytes);
          length != host::FileStatus::kOk) {
        return Stopped(record, Why(length));
      }
      existing = std::min(existing, WholeRecords(length_bytes));
    }
    if (r >= existing) return Stopped(record, kCutShortDuringChange);
    if (const host::FileStatus write = ui::WriteBytes(ColorBlockPosition(r), ColorBlock);
        write != host::FileStatus::kOk) {
      return Stopped(record, Why(write));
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
  if (status != host::FileStatus::kOk) return {false, host::FileReason(status, failed)};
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
