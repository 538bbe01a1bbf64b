// The commands without a terminal, for scripts and cron: the same steps as the full-screen
// LOAD FILE, WHO TO CHANGE, CHANGE and UNDO, with their outcomes told in words.
#pragma once

#include <string>

#include "host/host.h"

namespace app {

enum class BatchCommand { kChange, kUndo, kCheck, kListBackups };

struct BatchRequest {
  BatchCommand command = BatchCommand::kCheck;
  // --change and --check: "*" all, "N" one, "A:B" a run, in decimal with A <= B.
  std::string range;
  std::string path;   // the user file in code page 437, as LOAD FILE reads it
  bool list = false;  // --check: the numbers of the records that differ, one a line
};

// Exit statuses of a batch run.
inline constexpr int kBatchDone = 0;
inline constexpr int kBatchFailed = 1;
inline constexpr int kBatchRefused = 2;
// --check's, as cmp and diff give them.
inline constexpr int kCheckSame = 0;
inline constexpr int kCheckDiffers = 1;
inline constexpr int kCheckTrouble = 2;

// What a batch run has to say, each text without its last line end.
struct BatchOutput {
  std::string report;   // standard output: one line, or --list's lines
  std::string warning;  // standard error, when the run did its work all the same
  std::string error;    // standard error: the message and its reason
};

// Runs `request` on `machine` and returns the exit status.
// --change backs up, loads, reads the range and writes, with every rule of the
// full-screen commands. It refuses a range written in another form, or one that holds no
// record of the file, with status 2, nothing written and no backup; a file it could
// not write fails before the backup. --undo puts back the colour blocks of the newest backup
// made from the file. --check only reads: how many colour blocks of the range differ from
// record 0's (status 0 none, 1 some, 2 no answer). --list-backups names the file each backup
// was made from, and when. A file whose length is no whole number of records gets a warning.
int RunBatch(host::Host& machine, const BatchRequest& request, BatchOutput& output);

}  // namespace app
