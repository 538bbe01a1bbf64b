#include "app/batch.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "app/shell.h"
#include "console/console.h"
#include "console/dos.h"
#include "console/sound.h"
#include "console/text.h"
#include "host/cp437.h"
#include "host/file_reason.h"
#include "ui/menu.h"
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

std::string Number(long value) { return std::to_string(value); }

// "1 record", "120 records".
std::string Records(long count) { return Number(count) + (count == 1 ? " record" : " records"); }

// The test open of LOAD FILE, then the size limit; false with the message and its reason in
// `error`. The length goes to `length_bytes`.
bool TestOpen(const std::string& path, std::int64_t& length_bytes, std::string& error) {
  if (const host::FileStatus status = console::OpenForTest(path, length_bytes);
      status != host::FileStatus::kOk) {
    error = Failure("INVALID FILE NAME", host::FileReason(status, path));
    return false;
  }
  if (std::string reason; userfile::NamesABackup(path, reason)) {
    error = Failure("INVALID FILE NAME", reason);
    return false;
  }
  if (userfile::WholeRecords(length_bytes) > userfile::kMaxRecords) {
    error = Failure(
        "FILE TOO LARGE",
        host::TooManyRecordsReason(userfile::WholeRecords(length_bytes), userfile::kMaxRecords));
    return false;
  }
  RecordCount = static_cast<std::int16_t>(userfile::WholeRecords(length_bytes));
  return true;
}

// The bytes after the last whole record, which no command reads or writes; empty when none.
std::string TailWarning(std::int64_t length_bytes) {
  const std::int64_t tail = length_bytes % userfile::kRecordBytes;
  if (tail == 0) return {};
  const std::int64_t records = userfile::WholeRecords(length_bytes);
  const std::string where = records == 0
                                ? ", less than a record,"
                                : " after record " + Number(static_cast<long>(records - 1));
  return tail == 1 ? "1 byte" + where + " is left as it is"
                   : Number(static_cast<long>(tail)) + " bytes" + where + " are left as they are";
}

// WHO TO CHANGE's reading of `entry` against RecordCount. False where the full-screen
// program would keep the range it had: a batch run never falls back to one nobody asked for.
bool TakeRange(const std::string& entry) {
  userfile::RangeText = entry;
  return userfile::ParseRange() == userfile::RangeOutcome::kTaken;
}

// The last record of the range that the file holds; below RangeFrom when it holds none.
int LastHeld(std::int64_t records) {
  return static_cast<int>(std::min<std::int64_t>(userfile::RangeTo, records - 1));
}

// The entry as a range of records the file holds. "*" always is one, even of a file with no
// record but the template; another entry that names no record is a mistake of the caller's.
// False with the refusal in `error`.
bool TakeRecordRange(std::string_view option, const std::string& entry, std::string& error) {
  if (!entry.empty() && TakeRange(entry) &&
      (entry == "*" || userfile::RangeFrom <= LastHeld(RecordCount))) {
    return true;
  }
  const std::string records = RecordCount >= 2   ? ", 1 to " + Number(RecordCount - 1)
                              : RecordCount == 1 ? "; the file holds only record 0"
                                                 : "; the file holds no record";
  error = std::string(option) + ": '" + entry + "' is no range of the file's " +
          Records(RecordCount) + " (* all, N one, A:B a run" + records + ")";
  return false;
}

std::string ChangeFailedAt(std::int16_t record) {
  return "CHANGE FAILED AT RECORD #" + console::TrimRight(console::NumberText(record));
}

int Change(const BatchRequest& request, BatchOutput& output) {
  std::string& error = output.error;
  // One run at a time from the first step to the last, or two could rotate one backup out.
  if (const userfile::StepOutcome lock = userfile::LockBackups(); !lock.ok) {
    error = Failure("BACKUP FAILED - FILE NOT LOADED", lock.reason);
    return kBatchFailed;
  }
  std::int64_t length_bytes = 0;
  if (!TestOpen(request.path, length_bytes, error)) return kBatchFailed;
  if (!TakeRecordRange("--change", request.range, error)) return kBatchRefused;
  // Before the backup, which would rotate KORV.BAK and KORV.BA1 for a change that cannot be.
  if (const host::FileStatus writable = console::OpenForWriteTest(request.path);
      writable != host::FileStatus::kOk) {
    error = Failure(ChangeFailedAt(userfile::RangeFrom), host::FileReason(writable, request.path));
    return kBatchFailed;
  }
  output.warning = TailWarning(length_bytes);
  userfile::UserPath = request.path;
  if (const userfile::BackupOutcome backup = userfile::BackUp(request.path); !backup.ok) {
    error = Failure(backup.unreadable ? "INVALID FILE NAME" : "BACKUP FAILED - FILE NOT LOADED",
                    backup.reason);
    return kBatchFailed;
  }
  if (const userfile::LoadOutcome load = userfile::LoadKeepingBackup(request.path); !load.ok) {
    error = Failure(load.backup_failed ? "BACKUP FAILED - FILE NOT LOADED" : "INVALID FILE NAME",
                    load.reason);
    return kBatchFailed;
  }
  // Read again against the count of the file as loaded, as WHO TO CHANGE after LOAD FILE.
  if (!TakeRange(request.range)) {
    error = Failure(ChangeFailedAt(1), "the file changed while it was loaded");
    return kBatchFailed;
  }
  std::int16_t last_written = -1;
  const userfile::ChangeOutcome change =
      userfile::WriteColorBlocks([&last_written](std::int16_t record) { last_written = record; });
  if (!change.ok) {
    error = Failure(ChangeFailedAt(change.record), change.reason);
    return kBatchFailed;
  }
  if (last_written < 0) {
    output.report = "changed no records of " + Number(RecordCount) + "; backup in KORV.BAK";
  } else {
    output.report = "changed records " + Number(userfile::RangeFrom) + " to " +
                    Number(last_written) + " of " + Number(RecordCount) + "; backup in KORV.BAK";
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
  // No load: a backup goes back only over the file it was made from, the newest first.
  userfile::UserPath = request.path;
  std::string first_failure(userfile::kNotMadeFromThisFile);
  const std::vector<std::string> backups = userfile::BackupsMadeFrom(request.path);
  for (const std::string& backup : backups) {
    const userfile::StepOutcome restore = userfile::RestoreUserFile(backup);
    if (restore.ok) {
      report = "restored the user file from " + backup;
      return kBatchDone;
    }
    if (&backup == &backups.front()) first_failure = restore.reason;
  }
  error = Failure("UNDO FAILED - USER FILE NOT RESTORED", first_failure);
  return kBatchFailed;
}

// "2027-01-03 10:23:45", local time.
std::string LocalTime(std::int64_t ns) {
  const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
  std::tm parts{};
  char text[32];
  if (::localtime_r(&seconds, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    return "an unknown time";
  }
  return text;
}

// One line for each backup: which file it was made from, and when.
int ListBackups(std::string& report) {
  for (const std::string_view name : {userfile::kBackupName, userfile::kPreviousBackupName}) {
    host::BackupOrigin origin;
    host::FileIdentity file;
    std::string line(name);
    if (console::StatPath(name, false, file) != host::FileStatus::kOk) {
      line += ": none";
    } else if (console::ReadOrigin(name, origin) != host::FileStatus::kOk) {
      line += ": records no source";
    } else {
      line += ": made from " + origin.dos_path + " (" + host::Utf8ToCp437(origin.host_path) +
              ", device " + std::to_string(origin.device) + ", inode " +
              std::to_string(origin.inode) + ") at " + LocalTime(origin.made_ns);
    }
    report += (report.empty() ? "" : "\n") + line;
  }
  return kBatchDone;
}

int Check(const BatchRequest& request, BatchOutput& output) {
  std::string& error = output.error;
  std::int64_t length_bytes = 0;
  if (!TestOpen(request.path, length_bytes, error)) return kCheckTrouble;
  const std::string entry = request.range.empty() ? std::string("*") : request.range;
  if (!TakeRecordRange("--check", entry, error)) return kCheckTrouble;
  auto unread = [&](host::FileStatus status) {
    console::CloseFile();
    error = Failure("INVALID FILE NAME", host::FileReason(status, request.path));
    return kCheckTrouble;
  };
  if (const host::FileStatus open = console::OpenByteMode(request.path);
      open != host::FileStatus::kOk) {
    return unread(open);
  }
  std::string templ;
  if (const host::FileStatus length = console::FileLength(length_bytes);
      length != host::FileStatus::kOk) {
    return unread(length);
  }
  if (const host::FileStatus read =
          console::ReadBytes(userfile::kColorBlockStart, userfile::kColorBlockBytes, templ);
      read != host::FileStatus::kOk) {
    return unread(read);
  }
  const std::int64_t records =
      std::min(userfile::WholeRecords(length_bytes), userfile::kMaxRecords);
  const int last = LastHeld(records);
  long differ = 0;
  std::string list;
  std::string block;
  for (int r = userfile::RangeFrom; r <= last; ++r) {
    if (const host::FileStatus read =
            console::ReadBytes(userfile::ColorBlockPosition(r), userfile::kColorBlockBytes, block);
        read != host::FileStatus::kOk) {
      return unread(read);
    }
    if (block == templ) continue;
    ++differ;
    if (request.list) list += (list.empty() ? "" : "\n") + Number(r);
  }
  console::CloseFile();
  output.warning = TailWarning(length_bytes);
  if (request.list) {
    output.report = list;
  } else if (entry == "*") {
    output.report = Records(static_cast<long>(records)) + ", " + Number(differ) +
                    " differ from record 0's colours";
  } else {
    output.report = Records(static_cast<long>(records)) + ", " + Number(differ) + " of records " +
                    Number(userfile::RangeFrom) + " to " + Number(std::max(last, 0)) +
                    " differ from record 0's colours";
  }
  return differ > 0 ? kCheckDiffers : kCheckSame;
}

}  // namespace

int RunBatch(host::Host& machine, const BatchRequest& request, BatchOutput& output) {
  console::AttachHost(machine);
  ResetState();
  const int trouble = request.command == BatchCommand::kCheck ? kCheckTrouble : kBatchFailed;
  int status = trouble;
  try {
    switch (request.command) {
      case BatchCommand::kChange:
        status = Change(request, output);
        break;
      case BatchCommand::kUndo:
        status = Undo(request, output.report, output.error);
        break;
      case BatchCommand::kCheck:
        status = Check(request, output);
        break;
      case BatchCommand::kListBackups:
        status = ListBackups(output.report);
        break;
    }
  } catch (const console::Failure& failure) {
    output.error = failure.what();
    status = trouble;
  }
  // A warning is of use only beside work done; a failure has its own line.
  if (!output.error.empty()) output.warning.clear();
  return status;
}

}  // namespace app
