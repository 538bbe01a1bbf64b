// One run of the bench: a fresh board per plan, the program started on it, CHANGE beside the
// floor in pairs, and on the main board start-up, the menu, LOAD and UNDO beside cp.
#pragma once

#include <map>
#include <random>
#include <string>

#include "tools/bench/cpu_clock.h"
#include "tools/bench/plan.h"
#include "tools/bench/session.h"
#include "tools/bench/watcher.h"

namespace bench {

class Bench {
 public:
  // Runs `binary`, with boards made under `disk_dir` or, for the tmpfs plans, `tmpfs_dir`.
  Bench(std::string binary, std::string disk_dir, std::string tmpfs_dir);

  // Run number `index` (0-based); `idle` also measures the menu's idle CPU (10 s).
  // ZUN_BENCH_ONLY=TEXT runs only the boards whose name holds TEXT.
  Run OneRun(int index, bool idle);

 private:
  // A fresh board for one plan: the program started, the file loaded, CHANGE beside the
  // floor. `turn` decides who goes first; the turns alternate from pair to pair.
  Change Board(const Plan& plan, int turn, bool idle, Run& run);
  Pair OnePair(Session& s, Watcher& watcher, const CpuClock& program_cpu, const std::string& user,
               const std::string& block, int last, bool floor_first);
  // LOAD FILE with the path shown, until the swatches are on the screen.
  void Load(Session& s);
  // UNDO from the open of KORV.BAK to the frame that reports the copy, in ms; then waits
  // until rows 20 and 21 are blank again.
  double Undo(Session& s, Watcher& watcher, const std::string& backup);
  // The menu at rest: idle CPU, the marquee's step, and how soon Down moves the bar.
  void Menu(Session& s, const CpuClock& cpu, bool idle, Run& run);
  double Uniform(double low, double high);

  std::string binary_, disk_dir_, tmpfs_dir_;
  std::map<int, std::string> data_;
  std::mt19937 random_{12};
};

}  // namespace bench
