// UNDO: KORV.BAK back over the user file, in place where the lengths match, and in batch
// mode only over the file it was made from.
#include <algorithm>
#include <vector>

#include "console/console.h"
#include "console/dos.h"
#include "console/sound.h"
#include "host/files/file_reason.h"
#include "userfile/userfile.h"

namespace userfile {

void UndoCommand() {
  if (FileLoaded == 1) {
    console::LocateRow(20);
    const StepOutcome outcome = RestoreUserFile();
    // The report ends with a line end; a long first line may have pushed it down a row.
    const int report_end = console::CursorRow();
    console::LocateRow(20);
    console::WriteLine(kBlankRow);
    console::WriteLine(kBlankRow);
    BlankRows(22, report_end - 1);
    if (!outcome.ok) {
      console::Locate(20, 1);
      console::Write("UNDO FAILED - USER FILE NOT RESTORED");
      ShowReason(21, outcome.reason);
      console::ErrorBuzz();
    }
  } else {
    // With nothing loaded row 2 holds no swatches, only a refused load's reason or nothing.
    // The message runs two columns onto it and would leave the rest of that reason.
    BlankRows(2, 2);
    console::Locate(1, 1);
    console::WriteLine("NO FILE LOADED YET!" + std::string(63, ' '));
    console::ErrorBuzz();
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
      console::DiffFiles(kBackupName, true, path, spans, backup, user, failed);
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
  host::CommandResult copy;
  {
    const HeldEndSignals held;
    copy = console::RunCommand({"COPY", std::string(kBackupName), path}, checks);
  }
  if (const int sig = console::HeldEndSignal(); sig != 0) {
    console::EndBySignal(sig, copy.stopped
                                  ? UndoStopWords(copy.done_bytes, copy.source.length_bytes)
                                  : std::string());
  }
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

std::string UndoStopWords(std::int64_t done_bytes, std::int64_t length_bytes) {
  const std::int64_t records = WholeRecords(length_bytes);
  const std::int64_t restored = WholeRecords(done_bytes);
  if (restored >= records) return {};
  if (restored == 0) {
    return "UNDO stopped before it wrote the user file, which is as it was; KORV.BAK holds the "
           "file as it was loaded";
  }
  return "UNDO stopped after record " + std::to_string(restored - 1) + " of 0 to " +
         std::to_string(records - 1) +
         "; KORV.BAK holds the file as it was loaded; zuncolor --undo puts it back";
}

}  // namespace userfile
