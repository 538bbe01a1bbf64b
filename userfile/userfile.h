// The board's user file and the commands that read and write it: LOAD FILE, WHO TO CHANGE,
// CHANGE and UNDO. The state lives in process-wide variables that the shell owns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace userfile {

// Layout: records of 585 bytes back to back, numbered from 0; record 0 is the template.
inline constexpr int kRecordBytes = 585;
inline constexpr int kColorBlockBytes = 20;
// 1-based position of the colour block inside a record.
inline constexpr int kColorBlockStart = 550;
inline constexpr std::int64_t kMaxRecords = 32767;
// The batch commands read the colour blocks of this many records at a time: one read of
// tens of KiB, rather than one a record.
inline constexpr int kReadChunkRecords = 128;

// 1-based file position of record `record`'s colour block: 585 * record + 550.
std::int64_t ColorBlockPosition(std::int64_t record);
// Whole records in a file of `length_bytes`; a shorter tail is not a record.
std::int64_t WholeRecords(std::int64_t length_bytes);

// The colour blocks of the open file, read kReadChunkRecords whole records to a read and kept
// until a record of another chunk is asked for. Chunks begin at multiples of
// kReadChunkRecords; bytes past the end of the file read as 0.
class ColorBlockReader {
 public:
  // Record `record`'s 20 bytes, valid until the next call.
  host::FileStatus Block(std::int64_t record, std::string_view& block);

 private:
  std::string chunk_;
  std::int64_t first_ = -1;  // the chunk's first record; -1 before the first read
};

struct ColorPair {
  int fg;
  int bg;
  bool operator==(const ColorPair&) const = default;
};
// The console pair that shows attribute byte `attr`: foreground the low four bits, plus 16
// when bit 7 (blink) is set; background bits 4 to 6.
ColorPair DecodeAttribute(std::uint8_t attr);

// The shell's state that the commands read and write.
inline std::string UserPath;
inline std::string ColorBlock;
inline std::int16_t FileLoaded = 0;
inline std::int16_t RecordCount = 0;
inline std::string RangeText;
inline std::int16_t RangeFrom = 1;
inline std::int16_t RangeTo = 1;
inline std::int16_t OpenFailed = 0;
// The path of the last successful load; CHANGE and UNDO act on it, not on a refused entry.
inline std::string LoadedPath;
// The file that load read, and the backup it made. CHANGE and UNDO act only while the path
// still leads to that file (or, for UNDO, to none), and UNDO copies back only that backup.
inline host::FileIdentity LoadedIdentity;
inline host::FileIdentity BackupIdentity;
// The file the last backup read, which the load that follows must find again.
inline host::FileIdentity BackupSource;

inline constexpr std::string_view kDefaultUserPath = "C:\\ZUN\\GFILES\\USER.LST";
inline constexpr std::string_view kBackupName = "KORV.BAK";
// Where a load keeps the backup it replaces, when the two differ.
inline constexpr std::string_view kPreviousBackupName = "KORV.BA1";
inline constexpr std::string_view kReplacedSinceLoad =
    "USER FILE REPLACED SINCE LOAD - LOAD IT AGAIN";
inline constexpr std::string_view kBackupChanged = "KORV.BAK CHANGED SINCE LOAD";
inline constexpr std::string_view kBackupInUse = "KORV.BAK IN USE BY ANOTHER RUN";
inline constexpr std::string_view kUserFileInUse = "USER FILE IN USE BY ANOTHER RUN";
inline constexpr std::string_view kReplacedDuringChange = "USER FILE REPLACED DURING CHANGE";
inline constexpr std::string_view kNotMadeFromThisFile = "KORV.BAK WAS NOT MADE FROM THIS FILE";
inline constexpr std::string_view kCutShortDuringChange = "USER FILE CUT SHORT DURING CHANGE";
// CHANGE reads the length of the file again every this many records: often enough that a
// file cut short meanwhile sees few writes past its new end, seldom enough to cost nothing
// beside the writes (README, Performance).
inline constexpr int kLengthCheckRecords = 256;

// The outcome of one step of a command: whether it did its work and, if not, the words that
// say why ("Access denied - KORV.BAK"); empty where the failure has none of its own.
struct StepOutcome {
  bool ok = true;
  std::string reason;
};
struct ChangeOutcome : StepOutcome {
  std::int16_t record = 0;  // where it stopped, when it failed
};
struct BackupOutcome : StepOutcome {
  // The file gave fewer bytes than its length: no user file, rather than a failed backup.
  bool unreadable = false;
};

// The lock that keeps one run at a time working on the start directory's backups, taken
// without waiting and held until the program ends.
StepOutcome LockBackups();
// Whether `path` names KORV.BAK, KORV.BA1 or their records' KORV.ORG of the start directory
// (the same file, by any name), which are never a user file; the words that say so in `reason`.
bool NamesABackup(std::string_view path, std::string& reason);

// Puts every variable above back to its value at start-up.
void ResetState();

// The range status line: at (15, 14), `word`, RangeFrom, "TO", RangeTo, blanks to the end
// of row 15, then 80 blanks that blank row 16; all in the current pair. The cursor ends in
// column 1 of row 17.
void ShowRangeStatus(std::string_view word);

// A whole row of blanks, as the commands blank their rows.
inline const std::string kBlankRow(80, ' ');

// The words of a failure on `row` from column 1, blanking the rest of the row.
void ShowReason(int row, std::string_view reason);
// Rows `first` to `last` blanked; none when `last` is above `first`.
void BlankRows(int first, int last);

// LOAD FILE: asks for the path, tests it, backs it up, loads it and shows its colours. A
// refused or failed load shows its message on row 1 and the words that say why on row 2.
void LoadFileCommand();
// LOAD FILE's test of `path`, before any backup: a regular file that may be read, no backup
// of the program's by any name, with no more records than a count holds. When it fails, the
// message ("INVALID FILE NAME", "FILE TOO LARGE") and the words that say why; otherwise the
// file's length.
struct PathTest : StepOutcome {
  std::string message;
  std::int64_t length_bytes = 0;
};
PathTest TestUserPath(const std::string& path);
// Row 1 tells what it does; then BackUp, whose report it blanks again.
BackupOutcome BackupUserFile(const std::string& path);
// Under the backups' lock, COPY path KORV.BAK into a new file that has no name yet, where
// KORV.BAK may only be a regular file or nothing. Records what it read. The copy's report goes
// to the console at the cursor. KeepBackup then ends it.
BackupOutcome BackUp(const std::string& path);
// After a good load (`keep`): the new backup becomes KORV.BAK, a KORV.BAK of other content
// first kept as KORV.BA1; records what it made. Otherwise the new copy is dropped and both
// names keep what they held.
StepOutcome KeepBackup(bool keep);
struct LoadOutcome : StepOutcome {
  bool backup_failed = false;  // the load was good, but its backup could not be kept
};
// After BackUp: LoadUserFile, then KeepBackup as the load went. A failure leaves nothing
// loaded.
LoadOutcome LoadKeepingBackup(const std::string& path);
// Reads the template's colour block and counts the records of the file the backup read;
// records the file as the loaded one. Fails when the file cannot be opened any more or the
// path now leads to another file.
StepOutcome LoadUserFile(const std::string& path);
// The 20 attributes as digits 0 to 9 in their own colours on rows 1 and 2 from column 40.
void ShowColors(const std::string& block);

// WHO TO CHANGE: asks for the range and parses it.
void WhoToChangeCommand();
// An empty field; what the operator types replaces `text` unless it is empty.
void RangeInput(std::string& text, const std::int16_t& max_length);
// What ParseRange made of RangeText.
enum class RangeOutcome {
  kTaken,        // RangeFrom and RangeTo now hold the entry's range
  kKept,         // the range in force stays, in silence
  kKeptWithCue,  // the range in force stays, and cue 0 sounded
};
// Turns RangeText into RangeFrom and RangeTo, or leaves them with or without cue 0.
RangeOutcome ParseRange();
// BASIC's reading of a number from text; too large to represent gives infinity.
double ReadNumber(std::string_view text);

// CHANGE: writes ColorBlock into every existing record of the range.
void ApplyColors();
// What to say when an end signal stopped CHANGE after it wrote record `last_written` (below
// `from` when it wrote none) of the records `from` to `last` it was to write: where it
// stopped and how to get the file back. Empty when it had written them all.
std::string ChangeStopWords(int last_written, int from, int last);
// CHANGE's writes into the loaded file, calling `on_record` after each record written. An
// end signal stops them after a record and ends the program, with ChangeStopWords.
// Fails at RangeFrom when the path leads to another file or none, or to one that another
// run writes, or no longer to the file written once the last record is; and at a record
// that a write refused or that lies past the end of a file shrunk meanwhile. The reason
// says why ("Disk full - C:\ZUN\GFILES\USER.LST").
ChangeOutcome WriteColorBlocks(const std::function<void(std::int16_t)>& on_record);
// Batch CHANGE's writes: as WriteColorBlocks, but the range's colour blocks are read
// kReadChunkRecords at a time and only those that differ from ColorBlock are written, each
// with its own write. `written` counts the records written, `already` those that held
// ColorBlock already.
ChangeOutcome WriteDifferingColorBlocks(long& written, long& already);
// The same, where the blocks were read beforehand from this very file with this ColorBlock:
// only the records of `records` (in ascending order) are written, nothing is read.
ChangeOutcome WriteListedColorBlocks(const std::vector<std::int16_t>& records, long& written,
                                     long& already);
// UNDO: copies KORV.BAK back over the loaded file.
void UndoCommand();
// UNDO's copy: COPY KORV.BAK path, only if KORV.BAK is the backup of the last load and the
// path leads to the loaded file or to nothing. A file of the backup's length is written in
// place, only where it differs; another is replaced whole, keeping its owner, mode and
// attributes. The copy's report goes to the console at the cursor. The restored file is the
// loaded file from then on. An end signal stops the copy between two of its chunks and ends
// the program, with UndoStopWords.
StepOutcome RestoreUserFile();
// What to say when an end signal stopped UNDO's copy of a backup of `length_bytes` once the
// file held its first `done_bytes` bytes (0: a copy that was to replace the file, before it
// did). Empty when the file held them all.
std::string UndoStopWords(std::int64_t done_bytes, std::int64_t length_bytes);

// End signals held back for as long as this lives (console::HoldEndSignals), however the
// work ends, and after that too once one came: the caller then ends the run by it.
class HeldEndSignals {
 public:
  HeldEndSignals();
  ~HeldEndSignals();
  HeldEndSignals(const HeldEndSignals&) = delete;
  HeldEndSignals& operator=(const HeldEndSignals&) = delete;
};

struct RestoreOutcome : StepOutcome {
  long restored = 0;  // colour blocks written
};
// Batch UNDO, with no load to go by: under the backups' lock, KORV.BAK goes back only over the
// file `path` it was made from, one of its length that differs from it only in the colour
// blocks of records 1 and up. Both files are read once; then only the colour blocks that
// differ are written, each with its own write, and the data flushed. Bytes the board writes
// outside the colour blocks meanwhile stay. Nothing is opened for writing when no block
// differs. An end signal stops the writes between two blocks and ends the program, with
// UndoStopWords. `backup_name` is KORV.BAK or KORV.BA1, the backup put back.
RestoreOutcome RestoreColorBlocks(const std::string& path,
                                  std::string_view backup_name = kBackupName);
// The backups that record being made from the file `path` names now (its device and inode),
// newest first; where none does, KORV.BAK when it records no source or no file is there.
std::vector<std::string> BackupsMadeFrom(const std::string& path);

}  // namespace userfile
