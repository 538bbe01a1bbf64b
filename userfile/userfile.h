// The board's user file as the commands share it: its layout, the process-wide state that
// the shell owns and the commands read and write, and what every command uses. Each
// command has its own header: LOAD FILE (loadfile.h), WHO TO CHANGE (range.h), CHANGE
// (apply.h) and UNDO (undo.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"
#include "userfile/layout.h"
#include "userfile/messages.h"

namespace userfile {

// The batch commands read the colour blocks of this many records at a time: one read of
// tens of KiB, rather than one a record.
inline constexpr int kReadChunkRecords = 128;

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

// The outcome of one step of a command: whether it did its work and, if not, the words that
// say why ("Access denied - KORV.BAK"); empty where the failure has none of its own.
struct StepOutcome {
  bool ok = true;
  std::string reason;
};

// The lock that keeps one run at a time working on the start directory's backups, taken
// without waiting and held until the program ends.
StepOutcome LockBackups();
// Whether `path` names KORV.BAK, KORV.BA1 or their records' KORV.ORG of the start directory
// (the same file, by any name), which are never a user file; the words that say so in `reason`.
bool NamesABackup(std::string_view path, std::string& reason);

// End signals held back for as long as this lives (console::HoldEndSignals), however the
// work ends, and after that too once one came: the caller then ends the run by it.
class HeldEndSignals {
 public:
  HeldEndSignals();
  ~HeldEndSignals();
  HeldEndSignals(const HeldEndSignals&) = delete;
  HeldEndSignals& operator=(const HeldEndSignals&) = delete;
};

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

}  // namespace userfile
