// UNDO: KORV.BAK back over the user file, in place where the lengths match; in batch mode
// only over the file it was made from, and only its colour blocks.
#include "userfile/undo.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/dos.h"
#include "console/sound.h"
#include "host/files/file_reason.h"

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
      console::Write(kUndoFailed);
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

// Whether record `record` of the backup, `a`, and of the user file, `b`, may differ only in
// the colour block, which is then kept in `blocks` with its record's number in `records`.
// Each holds the part of the record that its file holds; the template and a tail shorter
// than a record must be equal.
bool OnlyColoursDiffer(std::int64_t record, std::string_view a, std::string_view b,
                       std::vector<std::int16_t>& records, std::string& blocks) {
  if (a == b) return true;
  constexpr std::size_t kBlockStart = kColorBlockStart - 1;
  if (record == 0 || a.size() != kRecordBytes || b.size() != kRecordBytes ||
      a.substr(0, kBlockStart) != b.substr(0, kBlockStart) ||
      a.substr(kBlockStart + kColorBlockBytes) != b.substr(kBlockStart + kColorBlockBytes)) {
    return false;
  }
  records.push_back(static_cast<std::int16_t>(record));
  blocks.append(a.substr(kBlockStart, kColorBlockBytes));
  return true;
}

}  // namespace

RestoreOutcome RestoreColorBlocks(const std::string& path, std::string_view backup_name) {
  if (const StepOutcome lock = LockBackups(); !lock.ok) return {lock};
  // One read of each file: what the writes need is kept from it, the backup's colour blocks
  // of the records that differ, at most 20 bytes a record.
  std::vector<std::int16_t> records;
  std::string blocks;
  bool made_from = true;
  host::FileIdentity backup;
  host::FileIdentity user;
  std::string failed;
  const host::FileStatus status = console::CompareFiles(
      backup_name, true, path, kReadChunkRecords * kRecordBytes,
      [&](std::int64_t offset, std::string_view a, std::string_view b) {
        const std::int64_t first = offset / kRecordBytes;
        for (std::size_t at = 0; made_from && (at < a.size() || at < b.size());
             at += kRecordBytes) {
          made_from =
              OnlyColoursDiffer(first + static_cast<std::int64_t>(at / kRecordBytes),
                                a.substr(std::min(at, a.size()), kRecordBytes),
                                b.substr(std::min(at, b.size()), kRecordBytes), records, blocks);
        }
        return made_from;
      },
      backup, user, failed);
  if (status != host::FileStatus::kOk) return {{false, host::FileReason(status, failed)}};
  if (backup.length_bytes != user.length_bytes || !made_from) {
    return {{false, NotMadeFromThisFile(backup_name)}};
  }
  RestoreOutcome outcome;
  outcome.restored = static_cast<long>(records.size());
  if (records.empty()) return outcome;

  auto stopped = [](std::string_view reason) {
    console::CloseFile();
    return RestoreOutcome{{false, std::string(reason)}};
  };
  auto why = [&path](host::FileStatus failure) { return host::FileReason(failure, path); };
  if (const host::FileStatus open = console::OpenByteMode(path); open != host::FileStatus::kOk) {
    return stopped(why(open));
  }
  host::FileIdentity opened;
  if (const host::FileStatus identify = console::IdentifyFile(opened);
      identify != host::FileStatus::kOk) {
    return stopped(why(identify));
  }
  // The board may write its users' bytes meanwhile, which stay; another file, or one of
  // another length, is no file the comparison saw.
  if (!opened.SameFile(user) || opened.length_bytes != user.length_bytes) {
    return stopped(kReplacedSinceLoad);
  }
  if (const host::FileStatus lock = console::LockFile(); lock != host::FileStatus::kOk) {
    return stopped(lock == host::FileStatus::kInUse ? std::string(kUserFileInUse) : why(lock));
  }
  // An end signal stops the writes before the next block and ends the program, saying how far
  // they came: every record before the next one to write is the backup's again.
  std::size_t written = 0;
  {
    const HeldEndSignals held;
    for (; written < records.size() && console::HeldEndSignal() == 0; ++written) {
      if (const host::FileStatus write = console::WriteBytes(
              ColorBlockPosition(records[written]),
              std::string_view(blocks).substr(written * kColorBlockBytes, kColorBlockBytes));
          write != host::FileStatus::kOk) {
        return stopped(why(write));
      }
    }
  }
  if (const int sig = console::HeldEndSignal(); sig != 0 && written < records.size()) {
    console::CloseFile();
    const std::int64_t done_bytes = written == 0 ? 0 : records[written] * kRecordBytes;
    console::EndBySignal(sig, UndoStopWords(done_bytes, user.length_bytes, backup_name));
  }
  if (const host::FileStatus sync = console::SyncFile(); sync != host::FileStatus::kOk) {
    return stopped(why(sync));
  }
  console::CloseFile();
  // A signal that came after the last block ends the run once the blocks are safe.
  if (const int sig = console::HeldEndSignal(); sig != 0) console::EndBySignal(sig, {});
  return outcome;
}

StepOutcome RestoreUserFile() {
  host::CommandResult copy;
  {
    const HeldEndSignals held;
    copy = console::RestoreInPlace(kBackupName, LoadedPath, {BackupIdentity, LoadedIdentity});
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
  LoadedIdentity = copy.written;
  return {};
}

std::string UndoStopWords(std::int64_t done_bytes, std::int64_t length_bytes,
                          std::string_view backup_name) {
  const std::int64_t records = WholeRecords(length_bytes);
  const std::int64_t restored = WholeRecords(done_bytes);
  if (restored >= records) return {};
  if (restored == 0) {
    return "UNDO stopped before it wrote the user file, which is as it was; " +
           BackupHoldsTheLoad(backup_name);
  }
  return "UNDO stopped after record " + std::to_string(restored - 1) + " of 0 to " +
         std::to_string(records - 1) + "; " + BackupHoldsTheLoad(backup_name) + "; " +
         std::string(kUndoPutsItBack);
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
