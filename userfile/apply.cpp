#include <algorithm>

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

StepOutcome RestoreUserFile() {
  host::CopyChecks checks;
  // Without a load in this run there is nothing to hold KORV.BAK and the file to.
  if (FileLoaded == 1) {
    checks.source = BackupIdentity;
    checks.destination = LoadedIdentity;
  }
  const std::string& path = FileLoaded == 1 ? LoadedPath : UserPath;
  const host::CommandResult copy = ui::RunCommand({"COPY", std::string(kBackupName), path}, checks);
  switch (copy.mismatch) {
    case host::CopyMismatch::kSource:
      return {false, std::string(kBackupChanged)};
    case host::CopyMismatch::kDestination:
      return {false, std::string(kReplacedSinceLoad)};
    case host::CopyMismatch::kNone:
      break;
  }
  if (!copy.succeeded) return {false, copy.reason};
  if (FileLoaded == 1) LoadedIdentity = copy.written;
  return {};
}

}  // namespace userfile
