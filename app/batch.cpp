#include "app/batch.h"

#include <algorithm>
#include <cstdint>

#include "app/shell.h"
#include "ui/console.h"
#include "ui/dos.h"
#include "ui/menu.h"
#include "ui/sound.h"
#include "userfile/userfile.h"

namespace app {
namespace {

using userfile::RecordCount;

// The full-screen message, then the step's own words when it has any.
std::string Failure(std::string_view message, std::string_view reason) {
  std::string line(message);
  if (!reason.empty()) line += ": " + std::string(reason);
  return line;
}

// The test open of LOAD FILE, then the size limit; false with the message in `error`.
bool TestOpen(const std::string& path, std::string& error) {
  std::int64_t length_bytes = 0;
  if (ui::OpenForTest(path, length_bytes) != host::FileStatus::kOk) {
    error = "INVALID FILE NAME";
    return false;
  }
  if (std::string reason; userfile::NamesABackup(path, reason)) {
    error = Failure("INVALID FILE NAME", reason);
    return false;
  }
  if (userfile::WholeRecords(length_bytes) > userfile::kMaxRecords) {
    error = "FILE TOO LARGE";
    return false;
  }
  RecordCount = static_cast<std::int16_t>(userfile::WholeRecords(length_bytes));
  return true;
}

// WHO TO CHANGE's reading of `entry` against RecordCount. False where the full-screen
// program would keep the range it had: a batch run never falls back to one nobody asked for.
bool TakeRange(const std::string& entry) {
  userfile::RangeText = entry;
  userfile::RangeFrom = -1;  // no entry it takes gives a negative record number
  userfile::RangeTo = -1;
  userfile::ParseRange();
  return userfile::RangeFrom >= 0;
}

std::string Number(long value) { return std::to_string(value); }

int Change(const BatchRequest& request, std::string& report, std::string& error) {
  // One run at a time from the first step to the last, or two could rotate one backup out.
  if (const userfile::StepOutcome lock = userfile::LockBackups(); !lock.ok) {
    error = Failure("BACKUP FAILED - FILE NOT LOADED", lock.reason);
    return kBatchFailed;
  }
  if (!TestOpen(request.path, error)) return kBatchFailed;
  if (request.range.empty() || !TakeRange(request.range)) {
    error = "--change: '" + request.range + "' is no range of the file's " + Number(RecordCount) +
            " records (* all, N one, A:B a run, 1 to " + Number(RecordCount) + ")";
    return kBatchRefused;
  }
  userfile::UserPath = request.path;
  if (const userfile::BackupOutcome backup = userfile::BackUp(request.path); !backup.ok) {
    error = Failure(backup.unreadable ? "INVALID FILE NAME" : "BACKUP FAILED - FILE NOT LOADED",
                    backup.reason);
    return kBatchFailed;
  }
  if (const userfile::StepOutcome load = userfile::LoadUserFile(request.path); !load.ok) {
    userfile::KeepBackup(false);
    error = Failure("INVALID FILE NAME", load.reason);
    return kBatchFailed;
  }
  if (const userfile::StepOutcome kept = userfile::KeepBackup(true); !kept.ok) {
    error = Failure("BACKUP FAILED - FILE NOT LOADED", kept.reason);
    return kBatchFailed;
  }
  // Read again against the count of the file as loaded, as WHO TO CHANGE after LOAD FILE.
  if (!TakeRange(request.range)) {
    error = Failure("CHANGE FAILED AT RECORD #" + ui::TrimRight(ui::NumberText(1)),
                    "the file changed while it was loaded");
    return kBatchFailed;
  }
  std::int16_t last_written = -1;
  const userfile::ChangeOutcome change =
      userfile::WriteColorBlocks([&last_written](std::int16_t record) { last_written = record; });
  if (!change.ok) {
    error = Failure("CHANGE FAILED AT RECORD #" + ui::TrimRight(ui::NumberText(change.record)),
                    change.reason);
    return kBatchFailed;
  }
  if (last_written < 0) {
    report = "changed no records of " + Number(RecordCount) + "; backup in KORV.BAK";
  } else {
    report = "changed records " + Number(userfile::RangeFrom) + " to " + Number(last_written) +
             " of " + Number(RecordCount) + "; backup in KORV.BAK";
  }
  return kBatchDone;
}

int Undo(const BatchRequest& request, std::string& report, std::string& error) {
  if (const userfile::StepOutcome lock = userfile::LockBackups(); !lock.ok) {
    error = Failure("UNDO FAILED - USER FILE NOT RESTORED", lock.reason);
    return kBatchFailed;
  }
  if (std::string reason; userfile::NamesABackup(request.path, reason)) {
    error = Failure("INVALID FILE NAME", reason);
    return kBatchFailed;
  }
  // No load: KORV.BAK goes back only over the file it was made from.
  userfile::UserPath = request.path;
  if (const userfile::StepOutcome restore = userfile::RestoreUserFile(); !restore.ok) {
    error = Failure("UNDO FAILED - USER FILE NOT RESTORED", restore.reason);
    return kBatchFailed;
  }
  report = "restored the user file from KORV.BAK";
  return kBatchDone;
}

int Check(const BatchRequest& request, std::string& report, std::string& error) {
  if (!TestOpen(request.path, error)) return kBatchFailed;
  if (ui::OpenByteMode(request.path) != host::FileStatus::kOk) {
    error = "INVALID FILE NAME";
    return kBatchFailed;
  }
  std::int64_t length_bytes = 0;
  std::string templ;
  if (ui::FileLength(length_bytes) != host::FileStatus::kOk ||
      ui::ReadBytes(userfile::kColorBlockStart, userfile::kColorBlockBytes, templ) !=
          host::FileStatus::kOk) {
    ui::CloseFile();
    error = "INVALID FILE NAME";
    return kBatchFailed;
  }
  const std::int64_t records =
      std::min(userfile::WholeRecords(length_bytes), userfile::kMaxRecords);
  long differ = 0;
  std::string block;
  for (std::int64_t r = 1; r < records; ++r) {
    if (ui::ReadBytes(userfile::ColorBlockPosition(r), userfile::kColorBlockBytes, block) !=
        host::FileStatus::kOk) {
      ui::CloseFile();
      error = "INVALID FILE NAME";
      return kBatchFailed;
    }
    differ += block != templ;
  }
  ui::CloseFile();
  report = Number(static_cast<long>(records)) + " records, " + Number(differ) +
           " differ from record 0's colours";
  return kBatchDone;
}

}  // namespace

int RunBatch(host::Host& machine, const BatchRequest& request, std::string& report,
             std::string& error) {
  ui::AttachHost(machine);
  ResetState();
  try {
    switch (request.command) {
      case BatchCommand::kChange:
        return Change(request, report, error);
      case BatchCommand::kUndo:
        return Undo(request, report, error);
      case BatchCommand::kCheck:
        return Check(request, report, error);
    }
  } catch (const ui::Failure& failure) {
    error = failure.what();
  }
  return kBatchFailed;
}

}  // namespace app
