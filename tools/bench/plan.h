// The run plan: the boards each run sets up, and the figures a run gives.
#pragma once

#include "tools/bench/batch_runs.h"
#include "tools/bench/file_states.h"
#include "tools/bench/statistics.h"

namespace bench {

// LOADs beside cp per run, and the unit of a board's pairs of CHANGE and the floor (its plan
// says how many; the full-size board-written one also runs UNDO beside cp after each). The
// pairs of a board cover both orders, each pair on a file of its own.
constexpr int kPairs = 6;

struct Plan {
  const char* name;
  FileState state;
  int records;
  bool on_tmpfs;
  bool main;  // also start-up, idle, menu, LOAD and UNDO
  int pairs;  // of CHANGE and the floor
};

inline constexpr Plan kPlans[] = {
    // The full size twice the pairs: its CPU figure's goal is within the run-to-run spread
    // of six pairs.
    {"board-written, 32,767", FileState::kRecordByRecord, 32767, false, true, 2 * kPairs},
    {"board-written, 8,000", FileState::kRecordByRecord, 8000, false, false, kPairs},
    {"board-written, 1,000", FileState::kRecordByRecord, 1000, false, false, kPairs},
    // A write here costs three times as much, and so does a change of the machine's speed
    // between the two of a pair: three times the pairs.
    {"one write, still dirty", FileState::kOneWriteDirty, 32767, false, false, 3 * kPairs},
    {"written back, read again", FileState::kWrittenBack, 32767, false, false, 2 * kPairs},
    {"tmpfs, board-written", FileState::kRecordByRecord, 32767, true, false, 2 * kPairs},
};
constexpr int kPlanCount = sizeof kPlans / sizeof kPlans[0];

// One CHANGE beside the floor, on files made for it.
struct Pair {
  double wall_ms, cpu_ms, floor_wall_ms, floor_cpu_ms, key_to_finished_ms, key_to_open_ms;
  double close_to_finished_ms, output_kib;
  bool floor_first;
};

// A run's figures of one plan: means over its pairs (medians for the times after the key).
struct Change {
  double wall_ms = kNone, floor_wall_ms = kNone, ratio = kNone, own_cpu_us = kNone;
  double finished_over_floor_ms = kNone, key_to_open_ms = kNone, close_to_finished_ms = kNone;
  double output_kib = kNone;
};

// A run's figures; those of the boards it left out kNone.
struct Run {
  Change change[kPlanCount];
  double startup_ms = kNone, idle_share = kNone, marquee_step_ms = kNone;
  double down_median_ms = kNone, down_worst_ms = kNone, key_latency_ms = kNone, rss_mib = kNone;
  double load_ms = kNone, load_cp_ms = kNone, load_ratio = kNone;
  double load_same_ms = kNone, load_same_ratio = kNone;
  double undo_ms = kNone, undo_cp_ms = kNone, undo_ratio = kNone;
  double undo_whole_ms = kNone, undo_whole_ratio = kNone;
  double own_work_ns = kNone;
  BatchFigures batch;
};

}  // namespace bench
