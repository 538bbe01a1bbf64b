#include "userfile/userfile.h"

#include "console/console.h"
#include "console/dos.h"
#include "console/text.h"
#include "host/files/file_reason.h"

namespace userfile {

host::FileStatus ColorBlockReader::Block(std::int64_t record, std::string_view& block) {
  const std::int64_t first = record - record % kReadChunkRecords;
  if (first != first_) {
    // From the chunk's first colour block on, so that its last one is read whole.
    const host::FileStatus read =
        console::ReadBytes(ColorBlockPosition(first), kReadChunkRecords * kRecordBytes, chunk_);
    if (read != host::FileStatus::kOk) {
      first_ = -1;
      return read;
    }
    first_ = first;
  }
  block = std::string_view(chunk_).substr(static_cast<std::size_t>(record - first) * kRecordBytes,
                                          kColorBlockBytes);
  return host::FileStatus::kOk;
}

ColorPair DecodeAttribute(std::uint8_t attr) {
  // Attribute 158 is 128 + 16 + 14: foreground 14 + 16 = 30, background 16 / 16 = 1.
  const int fg = (attr & 15) + ((attr & 128) != 0 ? 16 : 0);
  return {fg, (attr & 112) / 16};
}

void ResetState() {
  UserPath = std::string(kDefaultUserPath);
  ColorBlock = std::string(kColorBlockBytes, ' ');
  FileLoaded = 0;
  RecordCount = 0;
  RangeText.assign(1, '*');
  RangeFrom = 1;
  RangeTo = 1;
  OpenFailed = 0;
  LoadedPath.clear();
  LoadedIdentity = {};
  BackupIdentity = {};
  BackupSource = {};
}

StepOutcome LockBackups() {
  const host::FileStatus status = console::LockDrive();
  if (status == host::FileStatus::kOk) return {};
  if (status == host::FileStatus::kInUse) return {false, std::string(kBackupInUse)};
  return {false, host::FileReason(status, "C:\\")};
}

bool NamesABackup(std::string_view path, std::string& reason) {
  host::FileIdentity named;
  if (console::StatPath(path, true, named) != host::FileStatus::kOk) return false;
  for (const std::string_view backup :
       {kBackupName, kPreviousBackupName, std::string_view(host::kOriginFile)}) {
    host::FileIdentity held;
    if (console::StatPath("C:\\" + std::string(backup), false, held) == host::FileStatus::kOk &&
        held.SameFile(named)) {
      reason = std::string(backup) + " IS A BACKUP, NOT A USER FILE";
      return true;
    }
  }
  return false;
}

HeldEndSignals::HeldEndSignals() { console::HoldEndSignals(true); }

HeldEndSignals::~HeldEndSignals() {
  // Once one has come they stay held: the run ends by it, and a second Ctrl-C must not end it
  // before the terminal is given back and the words are said.
  if (console::HeldEndSignal() == 0) console::HoldEndSignals(false);
}

void ShowReason(int row, std::string_view reason) {
  console::Locate(row, 1);
  console::Write(console::FixedField(reason, 80));
}

void BlankRows(int first, int last) {
  // UNDO relies on the empty case: a report ending on row 22 passes 21 as `last`.
  for (int row = first; row <= last; ++row) {
    console::Locate(row, 1);
    console::Write(kBlankRow);
  }
}

void ShowRangeStatus(std::string_view word) {
  console::Locate(15, 14);
  console::Write(word);
  console::WriteNumber(RangeFrom);
  console::Write("TO");
  // The cursor column after this number sets the padding: column 31 leaves 50 blanks.
  console::WriteNumber(RangeTo);
  // The rest of row 15 too: a tail of an earlier, longer line would misstate the range.
  console::Write(std::string(static_cast<std::size_t>(81 - console::CursorColumn()), ' '));
  console::WriteLine(kBlankRow);
}

}  // namespace userfile
