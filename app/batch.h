// The commands without a terminal, for scripts and cron: the same steps as the full-screen
// LOAD FILE, WHO TO CHANGE, CHANGE and UNDO, with their outcomes told in words.
#pragma once

#include <string>

#include "host/host.h"

namespace app {

enum class BatchCommand { kChange, kUndo, kCheck };

struct BatchRequest {
  BatchCommand command = BatchCommand::kCheck;
  std::string range;  // --change: the entry, as WHO TO CHANGE reads it
  std::string path;   // the user file in code page 437, as LOAD FILE reads it
};

// Exit statuses of a batch run.
inline constexpr int kBatchDone = 0;
inline constexpr int kBatchFailed = 1;
inline constexpr int kBatchRefused = 2;

// Runs `request` on `machine` and returns the exit status. `report` gets the one line for
// standard output, `error` the one line for standard error; each without its line end.
// --change backs up, loads, reads the range and writes, with every rule of the
// full-screen commands, and refuses a range that WHO TO CHANGE would not take (status 2,
// nothing written, no backup). --undo copies KORV.BAK back over the file. --check only
// reads: the record count and how many colour blocks differ from record 0's.
int RunBatch(host::Host& machine, const BatchRequest& request, std::string& report,
             std::string& error);

}  // namespace app
