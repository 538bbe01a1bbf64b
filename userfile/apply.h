// CHANGE: the template's colour block written into every existing record of the range.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "userfile/userfile.h"

namespace userfile {

// CHANGE reads the length of the file again every this many records: often enough that a
// file cut short meanwhile sees few writes past its new end, seldom enough to cost nothing
// beside the writes (README, Performance).
inline constexpr int kLengthCheckRecords = 256;

struct ChangeOutcome : StepOutcome {
  std::int16_t record = 0;  // where it stopped, when it failed
};

// CHANGE: writes ColorBlock into every existing record of the range.
void ApplyColors();
// The message of a CHANGE that failed at `record`: kChangeFailedAt, then the number as the
// console writes one, with its sign position and trailing blank.
std::string ChangeFailedAt(std::int16_t record);
// What to say when an end signal stopped CHANGE once it was done with record `last_done`
// (written, or found to hold the colours already; below `from` when none) of the records
// `from` to `last` it was to write: where it stopped and how to get the file back. Empty when
// it was done with them all.
std::string ChangeStopWords(int last_done, int from, int last);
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

}  // namespace userfile
