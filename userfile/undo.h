// UNDO: KORV.BAK back over the loaded file; in batch mode, the colour blocks of a backup
// back over the file it was made from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "userfile/userfile.h"

namespace userfile {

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
// did). Empty when the file held them all. `backup_name` is the backup being put back.
std::string UndoStopWords(std::int64_t done_bytes, std::int64_t length_bytes,
                          std::string_view backup_name = kBackupName);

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
