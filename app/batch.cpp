#include "app/batch.h"

#include <algorithm>
#include <cstdint>

#include "app/shell.h"
#include "console/console.h"
#include "console/dos.h"
#include "console/sound.h"
#include "console/text.h"
#include "host/files/file_reason.h"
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
  const userfile::PathTest test = userfile::TestUserPath(path);
  if (!test.ok) {
    error = Failure(test.message, test.reason);
    return false;
  }
  length_bytes = test.length_bytes;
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

// How a script writes a range, whatever the file: the forms, and one that works on any file.
constexpr char kRangeHint[] = "RANGE IS *, N OR A:B, FOR EXAMPLE 1:119";

// Reads decimal digits from `at`, up to the first other byte or the end; false when none
// stands there. A number past the last record a file can hold reads as kMaxRecords, which
// names no record either.
bool ReadWholeNumber(std::string_view text, std::size_t& at, int& value) {
  const std::size_t start = at;
  value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min(value * 10 + (text[at] - '0'), static_cast<int>(userfile::kMaxRecords));
  }
  return at > start;
}

// A script's range, whatever the file: "*" all (from 1 to kMaxRecords), "N" record N, "A:B"
// records A to B, in decimal with A <= B. Not WHO TO CHANGE's reading, which takes what a
// typist may mean ("1-5" as 1, "1e1" as 10): a script that writes a range wrongly should
// hear of it. False for anything else.
bool ReadBatchRange(std::string_view entry, int& from, int& to) {
  if (entry == "*") {
    from = 1;
    to = static_cast<int>(userfile::kMaxRecords);
    return true;
  }
  std::size_t at = 0;
  if (!ReadWholeNumber(entry, at, from)) return false;
  to = from;
  if (at < entry.size() && entry[at] == ':' && !ReadWholeNumber(entry, ++at, to)) return false;
  return at == entry.size() && from <= to;
}

enum class RangeReading { kTaken, kNotARange, kNoRecord };

// The entry read against RecordCount into RangeFrom and RangeTo. A run past the last record
// ends there; one whose first record the file lacks holds none to change, and neither does
// record 0, the template. "*" is taken even of a file with no record but the template.
RangeReading TakeRange(const std::string& entry) {
  int from = 0;
  int to = 0;
  if (!ReadBatchRange(entry, from, to)) return RangeReading::kNotARange;
  if (entry != "*" && (from < 1 || from >= RecordCount)) return RangeReading::kNoRecord;
  userfile::RangeFrom = static_cast<std::int16_t>(from);
  userfile::RangeTo = static_cast<std::int16_t>(std::min<int>(to, RecordCount));
  return RangeReading::kTaken;
}

// The last record of the range that the file holds; below RangeFrom when it holds none.
int LastHeld(std::int64_t records) {
  return static_cast<int>(std::min<std::int64_t>(userfile::RangeTo, records - 1));
}

// What a script hears of a range written wrongly.
std::string NotARange(std::string_view option, const std::string& entry) {
  return std::string(option) + ": '" + entry + "' is no range: " + kRangeHint;
}

// The entry as a range of records the file holds; false with the refusal in `error`.
bool TakeRecordRange(std::string_view option, const std::string& entry, std::string& error) {
  const RangeReading reading = TakeRange(entry);
  if (reading == RangeReading::kTaken) return true;
  if (reading == RangeReading::kNotARange) {
    error = NotARange(option, entry);
    return false;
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
  if (TakeRange(request.range) != RangeReading::kTaken) {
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
  // No load: KORV.BAK goes back only over the file it was made from.
  userfile::UserPath = request.path;
  if (const userfile::StepOutcome restore = userfile::RestoreUserFile(); !restore.ok) {
    error = Failure("UNDO FAILED - USER FILE NOT RESTORED", restore.reason);
    return kBatchFailed;
  }
  report = "restored the user file from KORV.BAK";
  return kBatchDone;
}

int Check(const BatchRequest& request, BatchOutput& output) {
  std::string& error = output.error;
  std::int64_t length_bytes = 0;
  if (!TestOpen(request.path, length_bytes, error)) return kCheckTrouble;
  const std::string& entry = request.range;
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
  // A range written wrongly is a mistake of the command line, whatever the file holds.
  if (int from, to;
      request.command != BatchCommand::kUndo && !ReadBatchRange(request.range, from, to)) {
    output.error =
        NotARange(request.command == BatchCommand::kCheck ? "--check" : "--change", request.range);
    return kBatchRefused;
  }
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
