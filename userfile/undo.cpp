// UNDO: KORV.BAK back over the user file, in place where the lengths match, and in batch
// mode only over the file it was made from.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/dos.h"
#include "console/sound.h"
#include "host/file_reason.h"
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
StepOutcome MadeFrom(const std::string& path, std::string_view backup_name,
                     host::CopyChecks& checks) {
  if (const StepOutcome lock = LockBackups(); !lock.ok) return lock;
  std::vector<host::ByteSpan> spans;
  host::FileIdentity backup;
  host::FileIdentity user;
  std::string failed;
  const host::FileStatus status =
      console::DiffFiles(backup_name, true, path, spans, backup, user, failed);
  if (status != host::FileStatus::kOk) return {false, host::FileReason(status, failed)};
  if (backup.length_bytes != user.length_bytes ||
      !std::all_of(spans.begin(), spans.end(), InsideAColourBlock)) {
    return {false, std::string(backup_name) + " WAS NOT MADE FROM THIS FILE"};
  }
  checks.source = backup;
  checks.destination = user;
  checks.only_in_place = true;
  return {};
}

}  // namespace

StepOutcome RestoreUserFile(std::string_view backup_name) {
  host::CopyChecks checks;
  checks.own_source = true;
  checks.in_place = true;
  if (FileLoaded == 1) {
    checks.source = BackupIdentity;
    checks.destination = LoadedIdentity;
  } else if (const StepOutcome made = MadeFrom(UserPath, backup_name, checks); !made.ok) {
    return made;
  }
  const std::string& path = FileLoaded == 1 ? LoadedPath : UserPath;
  const host::CommandResult copy = console::RunCommand(
      {"COPY", std::string(FileLoaded == 1 ? kBackupName : backup_name), path}, checks);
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

std::vector<std::string> BackupsMadeFrom(const std::string& path) {
  host::FileIdentity user;
  const bool found = console::StatPath(path, true, user) == host::FileStatus::kOk;
  std::vector<std::pair<std::int64_t, std::string>> made;
  bool bak_records_nothing = false;
  for (const std::string_view name : {kBackupName, kPreviousBackupName}) {
    host::BackupOrigin origin;
    const host::FileStatus status = console::ReadOrigin(name, origin);
    if (status == host::FileStatus::kOk && found && origin.device == user.device &&
        origin.inode == user.inode) {
      made.emplace_back(origin.made_ns, std::string(name));
    }
    if (name == kBackupName) bak_records_nothing = status != host::FileStatus::kOk;
  }
  std::stable_sort(made.begin(), made.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> names;
  for (const auto& [when, name] : made) names.push_back(name);
  // A KORV.BAK that records no source goes by its bytes alone, as it always did; and without
  // a file to match, its checks say what is wrong.
  if (names.empty() && (bak_records_nothing || !found)) names.emplace_back(kBackupName);
  return names;
}

}  // namespace userfile
