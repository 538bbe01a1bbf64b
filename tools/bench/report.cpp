#include "tools/bench/report.h"

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "tools/bench/common.h"
#include "tools/bench/statistics.h"

namespace bench {
namespace {

// Fields a run left at kNone are passed on with the rest, so handling them falls to Summarise.
Figure FigureOf(const std::vector<Run>& runs, const std::function<double(const Run&)>& field) {
  std::vector<double> v;
  for (const Run& r : runs) v.push_back(field(r));
  return Summarise(std::move(v));
}

void PrintRow(const std::vector<Run>& runs, const std::string& name, const char* unit,
              const char* goal, const std::function<double(const Run&)>& field) {
  const Figure f = FigureOf(runs, field);
  std::printf("%-50s %9.3f [%9.3f .. %9.3f]  %-5s %s\n", name.c_str(), f.median, f.low, f.high,
              unit, goal);
}

}  // namespace

void Report(const std::vector<Run>& runs) {
  std::printf("%-50s %9s %23s  %-5s %s\n", "figure", "median", "spread", "unit", "goal");
  for (int p = 0; p < kPlanCount; ++p) {
    if (kPlans[p].records != kMaxRecords) continue;
    PrintRow(runs, std::string("CHANGE open-close / floor, ") + kPlans[p].name, "x", "<= 1.10",
             [p](const Run& r) { return r.change[p].ratio; });
  }
  for (int p = 0; p < kPlanCount; ++p) {
    if (kPlans[p].records != kMaxRecords) continue;
    PrintRow(runs, std::string("CHANGE CPU - floor CPU, per write, ") + kPlans[p].name, "us",
             "<= 0.1", [p](const Run& r) { return r.change[p].own_cpu_us; });
  }
  PrintRow(runs, "  CHANGE's loop in-process, writes doing nothing", "ns", "<= 100",
           [](const Run& r) { return r.own_work_ns; });
  PrintRow(runs, "CHANGE key to FINISHED - floor", "ms", "<= 8",
           [](const Run& r) { return r.change[0].finished_over_floor_ms; });
  PrintRow(runs, "  of which the close of USER.LST to FINISHED", "ms", "",
           [](const Run& r) { return r.change[0].close_to_finished_ms; });
  PrintRow(runs, "terminal output of CHANGE", "KiB", "<= 1",
           [](const Run& r) { return r.change[0].output_kib; });
  PrintRow(runs, "menu reaction, Down to the bar's move, median", "ms", "<= 1",
           [](const Run& r) { return r.down_median_ms; });
  PrintRow(runs, "menu reaction, Down to the bar's move, worst", "ms", "<= 5",
           [](const Run& r) { return r.down_worst_ms; });
  PrintRow(runs, "menu reaction, C to the open of USER.LST", "ms", "<= 1", [](const Run& r) {
    std::vector<double> v;
    for (const Change& c : r.change) v.push_back(c.key_to_open_ms);
    return Median(v);
  });
  PrintRow(runs, "marquee step, median", "ms", "100 +- 1",
           [](const Run& r) { return r.marquee_step_ms; });
  PrintRow(runs, "LOAD 19 MB, Enter to the loaded screen", "ms", "",
           [](const Run& r) { return r.load_ms; });
  PrintRow(runs, "cp + fsync of the same file", "ms", "",
           [](const Run& r) { return r.load_cp_ms; });
  PrintRow(runs, "LOAD / (cp + fsync)", "x", "<= 0.9", [](const Run& r) { return r.load_ratio; });
  PrintRow(runs, "LOAD where KORV.BAK already holds the same bytes", "ms", "",
           [](const Run& r) { return r.load_same_ms; });
  PrintRow(runs, "LOAD where KORV.BAK already holds the same bytes / (cp + fsync)", "x", "<= 0.5",
           [](const Run& r) { return r.load_same_ratio; });
  PrintRow(runs, "UNDO, open of KORV.BAK to the copy's report", "ms", "",
           [](const Run& r) { return r.undo_ms; });
  PrintRow(runs, "cp + fsync of KORV.BAK", "ms", "", [](const Run& r) { return r.undo_cp_ms; });
  PrintRow(runs, "UNDO / (cp + fsync)", "x", "<= 1.0", [](const Run& r) { return r.undo_ratio; });
  PrintRow(runs, "UNDO of another length, open of KORV.BAK to the report", "ms", "",
           [](const Run& r) { return r.undo_whole_ms; });
  PrintRow(runs, "UNDO of another length / (cp + fsync)", "x", "<= 1.0",
           [](const Run& r) { return r.undo_whole_ratio; });
  PrintRow(runs, "batch --change * fresh, its write open-close / floor", "x", "<= 1.10",
           [](const Run& r) { return r.batch.fresh_ratio; });
  PrintRow(runs, "batch --change * all alike, whole run / read floor", "x", "<= 2.0",
           [](const Run& r) { return r.batch.alike_ratio; });
  PrintRow(runs, "  bytes it wrote", "B", "0",
           [](const Run& r) { return r.batch.alike_written_bytes; });
  PrintRow(runs, "batch --undo after --change *, write open-close / floor", "x", "<= 1.10",
           [](const Run& r) { return r.batch.undo_ratio; });
  PrintRow(runs, "  bytes it wrote outside colour blocks", "B", "0",
           [](const Run& r) { return r.batch.undo_outside_bytes; });
  PrintRow(runs, "batch --check, open-close / read and compare floor", "x", "<= 1.5",
           [](const Run& r) { return r.batch.check_ratio; });
  PrintRow(runs, "peak RSS, batch runs", "MiB", "<= 8",
           [](const Run& r) { return r.batch.rss_mib; });
  PrintRow(runs, "idle CPU, menu waiting 10 s", "%", "<= 0.5",
           [](const Run& r) { return r.idle_share * 100; });
  PrintRow(runs, "start-up to the title frame", "ms", "<= 20",
           [](const Run& r) { return r.startup_ms; });
  PrintRow(runs, "peak RSS, whole run", "MiB", "<= 8", [](const Run& r) { return r.rss_mib; });
  PrintRow(runs, "key latency in the path field, median", "ms", "<= 2",
           [](const Run& r) { return r.key_latency_ms; });

  std::printf("\nCHANGE per write, open to close (medians):\n");
  std::printf("%-26s %11s %11s %8s %15s\n", "file", "program us", "floor us", "ratio",
              "CPU - floor us");
  for (int p = 0; p < kPlanCount; ++p) {
    const double writes = kPlans[p].records - 1;
    std::printf(
        "%-26s %11.3f %11.3f %8.3f %15.3f\n", kPlans[p].name,
        FigureOf(runs, [p](const Run& r) { return r.change[p].wall_ms; }).median * 1e3 / writes,
        FigureOf(runs, [p](const Run& r) { return r.change[p].floor_wall_ms; }).median * 1e3 /
            writes,
        FigureOf(runs, [p](const Run& r) { return r.change[p].ratio; }).median,
        FigureOf(runs, [p](const Run& r) { return r.change[p].own_cpu_us; }).median);
  }
}

}  // namespace bench
