// CHANGE: the template's colour block into every existing record of the range.
#include "userfile/apply.h"

#include <algorithm>
#include <vector>

#include "console/console.h"
#include "console/dos.h"
#include "console/sound.h"
#include "console/text.h"
#include "host/files/file_reason.h"

namespace userfile {
namespace {

ChangeOutcome Stopped(std::int16_t record, std::string_view reason) {
  console::CloseFile();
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
    console::Locate(20, 1);
    if (rows_taken) {
      console::WriteItems({"Changed Record #", console::NumberItem(record).text()}, true);
      return;
    }
    rows_taken = true;
    const std::string number(console::NumberItem(record).text());
    console::WriteItems(
        {"Changed Record #", number, std::string(80 - 16 - number.size(), ' '), kBlankRow}, false);
  });
  if (!outcome.ok) {
    console::Locate(20, 1);
    console::Write(console::FixedField(ChangeFailedAt(outcome.record), 80));
    ShowReason(21, outcome.reason);
    console::ErrorBuzz();
    return;
  }
  if (!rows_taken) BlankRows(20, 21);
  console::Locate(20, 1);
  console::Write("FINISHED             ");
}

std::string ChangeFailedAt(std::int16_t record) {
  return std::string(kChangeFailedAt) + console::NumberText(record);
}

std::string ChangeStopWords(int last_done, int from, int last) {
  if (last_done >= last) return {};
  const std::string range = " of " + std::to_string(from) + " to " + std::to_string(last);
  if (last_done < from) {
    return "CHANGE stopped before record " + std::to_string(from) + range +
           "; the user file is as it was loaded";
  }
  return "CHANGE stopped after record " + std::to_string(last_done) + range + "; " +
         BackupHoldsTheLoad(kBackupName) + "; " + std::string(kUndoPutsItBack);
}

namespace {

// CHANGE's writes: every record of the range, or with `already` only those whose colour block
// differs from ColorBlock: those of `listed` where given, otherwise those found by reading
// the blocks a chunk at a time. `already` then counts the others. `last_done` and `last` tell
// how far they came (written, or found to hold the colours already) of how far they were to go.
ChangeOutcome WriteRange(const std::function<void(std::int16_t)>& on_record, long* already,
                         const std::vector<std::int16_t>* listed, int& last_done, int& last) {
  if (const host::FileStatus open = console::OpenByteMode(LoadedPath);
      open != host::FileStatus::kOk) {
    return Stopped(RangeFrom, Why(open));
  }
  host::FileIdentity opened;
  if (const host::FileStatus identify = console::IdentifyFile(opened);
      identify != host::FileStatus::kOk) {
    return Stopped(RangeFrom, Why(identify));
  }
  if (!opened.SameFile(LoadedIdentity)) return Stopped(RangeFrom, kReplacedSinceLoad);
  // Two runs from different start directories must not write one board at once.
  if (const host::FileStatus lock = console::LockFile(); lock != host::FileStatus::kOk) {
    return Stopped(RangeFrom,
                   lock == host::FileStatus::kInUse ? std::string(kUserFileInUse) : Why(lock));
  }
  // Only records that exist both at the load and now are written: the file never grows.
  std::int64_t existing = std::min<std::int64_t>(RecordCount, WholeRecords(opened.length_bytes));
  last = static_cast<int>(std::min<std::int64_t>(RangeTo, existing - 1));
  ColorBlockReader blocks;
  auto next_listed =
      listed != nullptr ? listed->begin() : std::vector<std::int16_t>::const_iterator();
  for (int r = RangeFrom; r <= last; ++r) {
    const auto record = static_cast<std::int16_t>(r);
    if (console::HeldEndSignal() != 0) return Stopped(record, {});
    // The file may be cut short while it is written. Its length is read again every
    // kLengthCheckRecords records and no record past the end found then is written; a cut
    // just after a check can still see up to that many records written past the new end.
    if (r > RangeFrom && (r - RangeFrom) % kLengthCheckRecords == 0) {
      std::int64_t length_bytes = 0;
      if (const host::FileStatus length = console::FileLength(length_bytes);
          length != host::FileStatus::kOk) {
        return Stopped(record, Why(length));
      }
      existing = std::min(existing, WholeRecords(length_bytes));
    }
    if (r >= existing) return Stopped(record, kCutShortDuringChange);
    if (listed != nullptr) {
      while (next_listed != listed->end() && *next_listed < r) ++next_listed;
      if (next_listed == listed->end() || *next_listed != r) {
        ++*already;
        last_done = r;
        continue;
      }
    } else if (already != nullptr) {
      std::string_view block;
      if (const host::FileStatus read = blocks.Block(r, block); read != host::FileStatus::kOk) {
        return Stopped(record, Why(read));
      }
      if (block == ColorBlock) {
        ++*already;
        last_done = r;
        continue;
      }
    }
    if (const host::FileStatus write = console::WriteBytes(ColorBlockPosition(r), ColorBlock);
        write != host::FileStatus::kOk) {
      return Stopped(record, Why(write));
    }
    last_done = r;
    on_record(record);
  }
  // A file put in the path's place meanwhile (another run's UNDO, a board that saves by
  // rename) holds none of these writes.
  host::FileIdentity named;
  if (console::StatPath(LoadedPath, true, named) != host::FileStatus::kOk ||
      !named.SameFile(opened)) {
    return Stopped(RangeFrom, kReplacedDuringChange);
  }
  console::CloseFile();
  return {};
}

// The writes, with end signals held: one that comes stops them before the next record and
// ends the program with ChangeStopWords.
ChangeOutcome WriteHeld(const std::function<void(std::int16_t)>& on_record, long* already,
                        const std::vector<std::int16_t>* listed) {
  int last_done = RangeFrom - 1;
  int last = RangeTo;
  ChangeOutcome outcome;
  {
    const HeldEndSignals held;
    outcome = WriteRange(on_record, already, listed, last_done, last);
  }
  if (const int sig = console::HeldEndSignal(); sig != 0) {
    console::EndBySignal(sig, ChangeStopWords(last_done, RangeFrom, last));
  }
  return outcome;
}

}  // namespace

ChangeOutcome WriteColorBlocks(const std::function<void(std::int16_t)>& on_record) {
  return WriteHeld(on_record, nullptr, nullptr);
}

ChangeOutcome WriteDifferingColorBlocks(long& written, long& already) {
  written = 0;
  already = 0;
  return WriteHeld([&written](std::int16_t) { ++written; }, &already, nullptr);
}

ChangeOutcome WriteListedColorBlocks(const std::vector<std::int16_t>& records, long& written,
                                     long& already) {
  written = 0;
  already = 0;
  return WriteHeld([&written](std::int16_t) { ++written; }, &already, &records);
}

}  // namespace userfile
