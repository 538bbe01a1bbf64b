// Batch mode beside its floors, on a full-size board of its own: the nightly --change on a
// fresh file and on one where every record already matches, --undo after a --change '*',
// and --check. Each batch run is a process of its own on the writers' CPU, as the floors are.
#pragma once

#include <string>

#include "tools/bench/file_states.h"
#include "tools/bench/statistics.h"

namespace bench {

// One run's figures, medians over its pairs; kNone where not measured.
struct BatchFigures {
  double fresh_ms = kNone, fresh_floor_ms = kNone, fresh_ratio = kNone;
  double undo_ms = kNone, undo_floor_ms = kNone, undo_ratio = kNone;
  double alike_ms = kNone, alike_floor_ms = kNone, alike_ratio = kNone;
  double check_ms = kNone, check_floor_ms = kNone, check_ratio = kNone;
  // From strace's log of one run each: bytes that --undo wrote into the user file outside
  // its colour blocks, and bytes that a --change with nothing to change wrote anywhere.
  double undo_outside_bytes = kNone, alike_written_bytes = kNone;
  double rss_mib = kNone;  // the largest peak RSS of the batch runs
};

// `binary` and `read_floor` (the program that reads a file once, a MiB at a time) on a board
// made under `disk_dir` with user file `data`.
BatchFigures BatchBoard(const std::string& binary, const std::string& read_floor,
                        const std::string& disk_dir, const std::string& data, int turn);

}  // namespace bench
