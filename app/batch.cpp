#include "app/batch.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"
#include "console/console.h"
#include "console/dos.h"
#include "console/sound.h"
#include "console/text.h"
#include "host/cp437.h"
#include "host/files/file_reason.h"
#include "userfile/apply.h"
#include "userfile/loadfile.h"
#include "userfile/undo.h"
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

// The full-screen message, without the blank that follows a number on the console.
std::string ChangeFailedAt(std::int16_t record) {
  return console::TrimRight(userfile::ChangeFailedAt(record));
}

// "records 1 to 99", "record 5".
std::string RangeWords(int from, int last) {
  return from == last ? "record " + Number(from)
                      : "records " + Number(from) + " to " + Number(last);
}

// What a scan of the file saw.
struct Scanned {
  host::FileIdentity file;
  std::string templ;  // record 0's colour block
  int last = -1;      // the last record of the range that the file holds
};

// The records of RangeFrom to the last the file holds whose colour block differs from record
// 0's, read from the file opened for reading only, a chunk of records at a time: each handed
// to `on_differing`, in order, which ends the scan by returning false.
host::FileStatus ScanRange(const std::string& path, Scanned& scanned,
                           const std::function<bool(int)>& on_differing) {
  if (const host::FileStatus open = console::OpenForReading(path); open != host::FileStatus::kOk) {
    return open;
  }
  if (const host::FileStatus identify = console::IdentifyFile(scanned.file);
      identify != host::FileStatus::kOk) {
    console::CloseFile();
    return identify;
  }
  const std::int64_t length_bytes = scanned.file.length_bytes;
  int& last = scanned.last;
  last = LastHeld(std::min(userfile::WholeRecords(length_bytes), userfile::kMaxRecords));
  userfile::ColorBlockReader blocks;
  std::string_view block;
  if (const host::FileStatus read = blocks.Block(0, block); read != host::FileStatus::kOk) {
    console::CloseFile();
    return read;
  }
  scanned.templ = std::string(block);
  const std::string& templ = scanned.templ;
  for (int r = userfile::RangeFrom; r <= last; ++r) {
    if (const host::FileStatus read = blocks.Block(r, block); read != host::FileStatus::kOk) {
      console::CloseFile();
      return read;
    }
    if (block != templ && !on_differing(r)) break;
  }
  console::CloseFile();
  return host::FileStatus::kOk;
}

// What a --change that writes nothing says.
std::string NothingToChange(int last) {
  std::string line = "nothing to change: ";
  if (last < userfile::RangeFrom) {
    return line + (RecordCount >= 1 ? "the file holds no record but record 0"
                                    : "the file holds no record");
  }
  return line + RangeWords(userfile::RangeFrom, last) +
         (userfile::RangeFrom == last ? " already has" : " already have") + " record 0's colours";
}

// What a --change that wrote says, before the backup's name.
std::string Changed(int last, long written, long already) {
  if (userfile::RangeFrom == last) {
    return written > 0
               ? "changed record " + Number(last)
               : "changed nothing: record " + Number(last) + " already had record 0's colours";
  }
  std::string line =
      "changed " + Records(written) + " of " + Number(userfile::RangeFrom) + " to " + Number(last);
  if (already > 0) line += " (" + Number(already) + " already had record 0's colours)";
  return line;
}

int Change(const BatchRequest& request, BatchOutput& output) {
  std::string& error = output.error;
  // One run at a time from the first step to the last, or two could rotate one backup out.
  if (const userfile::StepOutcome lock = userfile::LockBackups(); !lock.ok) {
    error = Failure(userfile::kBackupFailed, lock.reason);
    return kBatchFailed;
  }
  std::int64_t length_bytes = 0;
  if (!TestOpen(request.path, length_bytes, error)) return kBatchFailed;
  if (!TakeRecordRange("--change", request.range, error)) return kBatchRefused;
  // A run with nothing to write makes no backup, so that neither backup is pushed out for it
  // and the file is not opened for writing. What the scan finds is what the writes need.
  Scanned scanned;
  std::vector<std::int16_t> differing;
  if (const host::FileStatus scan = ScanRange(request.path, scanned,
                                              [&differing](int r) {
                                                differing.push_back(static_cast<std::int16_t>(r));
                                                return true;
                                              });
      scan != host::FileStatus::kOk) {
    error = Failure(userfile::kInvalidFileName, host::FileReason(scan, request.path));
    return kBatchFailed;
  }
  output.warning = TailWarning(scanned.file.length_bytes);
  if (differing.empty()) {
    output.report = NothingToChange(scanned.last);
    return kBatchDone;
  }
  // Before the backup, which would rotate KORV.BAK and KORV.BA1 for a change that cannot be.
  if (const host::FileStatus writable = console::OpenForWriteTest(request.path);
      writable != host::FileStatus::kOk) {
    error = Failure(ChangeFailedAt(userfile::RangeFrom), host::FileReason(writable, request.path));
    return kBatchFailed;
  }
  userfile::UserPath = request.path;
  if (const userfile::BackupOutcome backup = userfile::BackUp(request.path); !backup.ok) {
    error = Failure(backup.Headline(), backup.reason);
    return kBatchFailed;
  }
  if (const userfile::LoadOutcome load = userfile::LoadKeepingBackup(request.path); !load.ok) {
    error = Failure(load.Headline(), load.reason);
    return kBatchFailed;
  }
  // Read again against the count of the file as loaded, as WHO TO CHANGE after LOAD FILE.
  if (TakeRange(request.range) != RangeReading::kTaken) {
    error = Failure(ChangeFailedAt(1), "the file changed while it was loaded");
    return kBatchFailed;
  }
  long written = 0;
  long already = 0;
  // The file loaded must be the file scanned, of the same length and template, for its blocks
  // to be known; otherwise they are read again as they are written.
  const bool known = scanned.file.SameFile(userfile::LoadedIdentity) &&
                     scanned.file.length_bytes == userfile::LoadedIdentity.length_bytes &&
                     scanned.templ == userfile::ColorBlock;
  if (const userfile::ChangeOutcome change =
          known ? userfile::WriteListedColorBlocks(differing, written, already)
                : userfile::WriteDifferingColorBlocks(written, already);
      !change.ok) {
    error = Failure(ChangeFailedAt(change.record), change.reason);
    return kBatchFailed;
  }
  output.report = Changed(LastHeld(RecordCount), written, already) + "; backup in KORV.BAK";
  return kBatchDone;
}

int Undo(const BatchRequest& request, std::string& report, std::string& error) {
  if (const userfile::StepOutcome lock = userfile::LockBackups(); !lock.ok) {
    error = Failure(userfile::kUndoFailed, lock.reason);
    return kBatchFailed;
  }
  if (std::string reason; userfile::NamesABackup(request.path, reason)) {
    error = Failure(userfile::kInvalidFileName, reason);
    return kBatchFailed;
  }
  // No load: a backup goes back only over the file it was made from, the newest first.
  std::string first_failure = userfile::NotMadeFromThisFile(userfile::kBackupName);
  const std::vector<std::string> backups = userfile::BackupsMadeFrom(request.path);
  for (const std::string& backup : backups) {
    const userfile::RestoreOutcome restore = userfile::RestoreColorBlocks(request.path, backup);
    if (restore.ok) {
      report = restore.restored > 0
                   ? "restored the user file from " + backup
                   : "nothing to undo: the user file holds what " + backup + " holds";
      return kBatchDone;
    }
    if (&backup == &backups.front()) first_failure = restore.reason;
  }
  error = Failure(userfile::kUndoFailed, first_failure);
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
  const std::string& entry = request.range;
  if (!TakeRecordRange("--check", entry, error)) return kCheckTrouble;
  Scanned scanned;
  long differ = 0;
  std::string list;
  if (const host::FileStatus scan = ScanRange(request.path, scanned,
                                              [&](int r) {
                                                ++differ;
                                                if (request.list) {
                                                  list += (list.empty() ? "" : "\n") + Number(r);
                                                }
                                                return true;
                                              });
      scan != host::FileStatus::kOk) {
    error = Failure(userfile::kInvalidFileName, host::FileReason(scan, request.path));
    return kCheckTrouble;
  }
  const std::int64_t records =
      std::min(userfile::WholeRecords(scanned.file.length_bytes), userfile::kMaxRecords);
  output.warning = TailWarning(scanned.file.length_bytes);
  if (request.list) {
    output.report = list;
  } else if (entry == "*") {
    output.report = Records(static_cast<long>(records)) + ", " + Number(differ) +
                    " differ from record 0's colours";
  } else {
    output.report = Records(static_cast<long>(records)) + ", " + Number(differ) + " of records " +
                    Number(userfile::RangeFrom) + " to " + Number(std::max(scanned.last, 0)) +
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
