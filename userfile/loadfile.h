// LOAD FILE: the path asked for and tested, the file backed up to KORV.BAK, its records
// counted and its template's colours shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "userfile/userfile.h"

namespace userfile {

// The most characters of a path: what the field of LOAD FILE takes, and so batch mode too.
inline constexpr std::int16_t kMaxPathLength = 40;

// LOAD FILE: asks for the path, tests it, backs it up, loads it and shows its colours. A
// refused or failed load shows its message on row 1 and the words that say why on row 2.
void LoadFileCommand();

// LOAD FILE's test of `path`, before any backup: a regular file that may be read, no backup
// of the program's by any name, with no more records than a count holds. When it fails, the
// message (kInvalidFileName, kFileTooLarge) and the words that say why; otherwise the file's
// length.
struct PathTest : StepOutcome {
  std::string message;
  std::int64_t length_bytes = 0;
};
PathTest TestUserPath(const std::string& path);

struct BackupOutcome : StepOutcome {
  // The file gave fewer bytes than its length: no user file, rather than a failed backup.
  bool unreadable = false;
  // The message of a failed backup.
  std::string_view Headline() const { return unreadable ? kInvalidFileName : kBackupFailed; }
};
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
  // The message of a failed load.
  std::string_view Headline() const { return backup_failed ? kBackupFailed : kInvalidFileName; }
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

}  // namespace userfile
