#include "tools/bench/run.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "tools/bench/baselines.h"
#include "tools/bench/common.h"
#include "tools/bench/file_states.h"
#include "tools/bench/statistics.h"
#include "tools/bench/writers.h"
#include "tools/userfile_gen.h"

namespace bench {
namespace {

// The menu of the shell: items on rows 9 to 13, their names from column 15.
constexpr int kFirstItemRow = 9;
constexpr int kLastItemRow = 13;
constexpr int kItemColumn = 15;
constexpr int kDownPresses = 20;

}  // namespace

Bench::Bench(std::string binary, std::string disk_dir, std::string tmpfs_dir)
    : binary_(std::move(binary)), disk_dir_(std::move(disk_dir)), tmpfs_dir_(std::move(tmpfs_dir)) {
  for (const Plan& plan : kPlans) {
    if (data_.count(plan.records) == 0) {
      data_[plan.records] = tools::MakeUserFile(plan.records, 99);
    }
  }
}

Run Bench::OneRun(int index, bool idle) {
  Run run;
  // ZUN_BENCH_ONLY=TEXT runs only the boards whose name holds TEXT, to look into one.
  const char* only = std::getenv("ZUN_BENCH_ONLY");
  for (int p = 0; p < kPlanCount; ++p) {
    if (only != nullptr && std::strstr(kPlans[p].name, only) == nullptr) continue;
    run.change[p] = Board(kPlans[p], index + p, idle, run);
    const Change& c = run.change[p];
    std::fprintf(stderr, "  %-26s program %7.2f ms, floor %7.2f ms, %5.3f x, CPU %+6.3f us\n",
                 kPlans[p].name, c.wall_ms, c.floor_wall_ms, c.ratio, c.own_cpu_us);
  }
  if (only == nullptr || std::strstr("batch", only) != nullptr) {
    run.batch = BatchBoard(binary_, ZUN_READ_FLOOR, disk_dir_, data_[kMaxRecords], index);
    const BatchFigures& b = run.batch;
    std::fprintf(stderr,
                 "  batch: change %.2f / %.2f ms, undo %.2f / %.2f ms, alike %.2f / %.2f ms, "
                 "check %.2f / %.2f ms\n",
                 b.fresh_ms, b.fresh_floor_ms, b.undo_ms, b.undo_floor_ms, b.alike_ms,
                 b.alike_floor_ms, b.check_ms, b.check_floor_ms);
  }
  return run;
}

Change Bench::Board(const Plan& plan, int turn, bool idle, Run& run) {
  char pattern[4096];
  std::snprintf(pattern, sizeof pattern, "%s/board-XXXXXX",
                (plan.on_tmpfs ? tmpfs_dir_ : disk_dir_).c_str());
  if (::mkdtemp(pattern) == nullptr) Die("mkdtemp");
  const std::string dir = pattern;
  const std::string gfiles = dir + "/ZUN/GFILES";
  std::filesystem::create_directories(gfiles);
  const std::string user = gfiles + "/USER.LST";
  const std::string floor = gfiles + "/FLOOR.LST";
  const std::string backup = dir + "/KORV.BAK";
  const std::string copy = dir + "/CP.BAK";
  const std::string& data = data_[plan.records];
  const std::string block = data.substr(kColorBlock0, kBlockBytes);
  Watcher watcher;
  watcher.Watch(gfiles);
  watcher.Watch(dir);

  Session s(dir, binary_);
  const CpuClock cpu(s.pid());
  watcher.Own(user, cpu);
  const TimePoint title = s.WaitText("2.6)");
  if (plan.main) run.startup_ms = Ms(title - s.start());
  s.Send(" ");
  s.WaitText("(Y/N)");
  s.Send("n\r");
  s.WaitText("RECORDS", s.bytes());
  s.Drain(0.3);
  if (plan.main) Menu(s, cpu, idle, run);

  MakeFile(user, data, plan.state);
  // Each timed LOAD makes its backup afresh; the one after it finds KORV.BAK already holding
  // the same bytes.
  struct Loads {
    double load_ms, same_ms, cp_ms;
  };
  std::vector<Loads> loads;
  auto timed_load = [&](bool latencies_too) {
    const std::size_t mark = s.bytes();
    s.Send("l");
    s.WaitText("PATHNAME", mark);
    s.Drain(0.05);
    if (latencies_too) {
      std::vector<double> latencies;
      for (int k = 0; k < 20; ++k) {
        latencies.push_back(s.Latency(k % 2 ? "\x1b[D" : "\x1b[C"));
        s.Drain(0.01);
      }
      run.key_latency_ms = Median(latencies);
    }
    const TimePoint enter = s.Send("\r");
    const Arrival loaded =
        s.WaitScreen([&] { return s.Row(1).rfind("B/W", 0) == 0; }, "the end of LOAD");
    return Ms(loaded.at - enter);
  };
  for (int i = 0; i < (plan.main ? kPairs : 1); ++i) {
    const bool cp_first = (turn + i) % 2 == 1;
    double cp_ms = kNone;
    if (plan.main) std::filesystem::remove(backup);
    if (plan.main && cp_first) cp_ms = CpAndFsync(user, copy);
    const double load_ms = timed_load(plan.main && i == 0);
    if (plan.main && !cp_first) cp_ms = CpAndFsync(user, copy);
    s.Drain(0.1);
    double same_ms = kNone;
    if (plan.main) {
      same_ms = timed_load(false);
      s.Drain(0.1);
    }
    loads.push_back({load_ms, same_ms, cp_ms});
  }
  if (plan.main) {
    run.load_ms = MedianOf(loads, [](auto& l) { return l.load_ms; });
    run.load_cp_ms = MedianOf(loads, [](auto& l) { return l.cp_ms; });
    run.load_ratio = MedianOf(loads, [](auto& l) { return l.load_ms / l.cp_ms; });
    run.load_same_ms = MedianOf(loads, [](auto& l) { return l.same_ms; });
    run.load_same_ratio = MedianOf(loads, [](auto& l) { return l.same_ms / l.cp_ms; });
  }

  // CHANGE writes records 1 to RecordCount - 1, the range a load leaves. The file is made
  // afresh and loaded for each pair, and the floor writes that same file, before or after
  // the program: two files made alike can differ noticeably in what a write costs whoever
  // writes it (seen in the dirty state, where the size of the cache's folios decides).
  // Writing the same blocks again leaves each state as it was, but for the written-back
  // one, whose pages the first writer dirties; the order alternates. UNDO after each pair
  // blanks row 20, so that the next FINISHED is seen to come.
  std::vector<Pair> pairs;
  std::vector<std::pair<double, double>> undos;  // UNDO, cp + fsync
  for (int i = 0; i < plan.pairs; ++i) {
    const bool floor_first = (turn + i) % 2 == 1;
    MakeFile(user, data, plan.state);
    Load(s);
    pairs.push_back(OnePair(s, watcher, cpu, user, block, plan.records - 1, floor_first));
    if (!plan.main && i + 1 == plan.pairs) break;
    // cp's copy goes over a file in the state of UNDO's: made alike, then written so.
    if (plan.main) {
      MakeFile(floor, data, plan.state);
      RunFloor(watcher, floor, block, 1, plan.records - 1);
    }
    double cp_ms = kNone;
    if (plan.main && floor_first) cp_ms = CpAndFsync(backup, floor);
    const double undo_ms = Undo(s, watcher, backup);
    if (plan.main && !floor_first) cp_ms = CpAndFsync(backup, floor);
    undos.emplace_back(undo_ms, cp_ms);
  }
  if (plan.main) {
    run.undo_ms = MedianOf(undos, [](auto& u) { return u.first; });
    run.undo_cp_ms = MedianOf(undos, [](auto& u) { return u.second; });
    run.undo_ratio = MedianOf(undos, [](auto& u) { return u.first / u.second; });
    // The board adds a user after the load: the file is of another length than KORV.BAK,
    // and UNDO replaces it whole. cp goes over a file made and lengthened alike.
    const std::string added = tools::MakeUserFile(1, 77);
    std::vector<std::pair<double, double>> wholes;
    for (int i = 0; i < 4; ++i) {
      AppendTo(user, added);
      MakeFile(floor, data, plan.state);
      AppendTo(floor, added);
      double cp_ms = kNone;
      if (i % 2 == 1) cp_ms = CpAndFsync(backup, floor);
      const double undo_ms = Undo(s, watcher, backup);
      if (i % 2 == 0) cp_ms = CpAndFsync(backup, floor);
      wholes.emplace_back(undo_ms, cp_ms);
    }
    run.undo_whole_ms = MedianOf(wholes, [](auto& u) { return u.first; });
    run.undo_whole_ratio = MedianOf(wholes, [](auto& u) { return u.first / u.second; });
    run.rss_mib = static_cast<double>(PeakRssKiB(s.pid())) / 1024.0;
  }
  s.Send("e");
  s.Finish();
  watcher.Disown(user);
  std::filesystem::remove_all(dir);

  // Means over the pairs for the cost of a write. A comparison is each pair's, its median
  // taken over the pairs of each order and the two averaged. Now and then one writer of a
  // pair pays tens of milliseconds more (in the dirty state 37 of 160, whoever writes):
  // a median drops that. Were the order to matter (the written-back state's first writer
  // dirties its pages), one median over all the pairs would fall between the two orders'
  // groups, wherever their spreads put it.
  auto by_order = [&](const std::function<double(const Pair&)>& field) {
    std::vector<double> order[2];
    for (const Pair& p : pairs) order[p.floor_first ? 1 : 0].push_back(field(p));
    if (order[0].empty() || order[1].empty()) return MedianOf(pairs, field);
    return (Median(order[0]) + Median(order[1])) / 2;
  };
  auto mean = [&](double Pair::*field) {
    double total = 0;
    for (const Pair& p : pairs) total += p.*field;
    return total / static_cast<double>(pairs.size());
  };
  Change c;
  c.wall_ms = mean(&Pair::wall_ms);
  c.floor_wall_ms = mean(&Pair::floor_wall_ms);
  c.ratio = by_order([](const Pair& p) { return p.wall_ms / p.floor_wall_ms; });
  c.own_cpu_us =
      by_order([](const Pair& p) { return p.cpu_ms - p.floor_cpu_ms; }) * 1e3 / (plan.records - 1);
  c.finished_over_floor_ms =
      MedianOf(pairs, [](const Pair& p) { return p.key_to_finished_ms - p.floor_wall_ms; });
  c.key_to_open_ms = MedianOf(pairs, [](const Pair& p) { return p.key_to_open_ms; });
  c.close_to_finished_ms = MedianOf(pairs, [](const Pair& p) { return p.close_to_finished_ms; });
  c.output_kib = MedianOf(pairs, [](const Pair& p) { return p.output_kib; });
  return c;
}

Pair Bench::OnePair(Session& s, Watcher& watcher, const CpuClock& program_cpu,
                    const std::string& user, const std::string& block, int last, bool floor_first) {
  Pair pair{};
  pair.floor_first = floor_first;
  auto floor_run = [&] {
    s.Drain(0.02 + Uniform(0, 0.1));  // as the program waits for its key
    const Span span = RunFloor(watcher, user, block, 1, last);
    watcher.Own(user, program_cpu);
    pair.floor_wall_ms = span.wall_ms;
    pair.floor_cpu_ms = span.cpu_ms;
  };
  if (floor_first) floor_run();
  // At a random point of the marquee's step, as an operator's key would come.
  s.Drain(0.02 + Uniform(0, 0.1));
  const std::size_t mark = s.bytes();
  MakeWriter(s.pid(), true);
  watcher.Arm(true);
  const TimePoint key = s.Send("c");
  const Arrival finished =
      s.WaitScreen([&] { return s.Row(20).rfind("FINISHED", 0) == 0; }, "FINISHED");
  const Span span = OpenToClose(watcher, user, key);
  watcher.Arm(false);
  MakeWriter(s.pid(), false);
  pair.wall_ms = span.wall_ms;
  pair.cpu_ms = span.cpu_ms;
  pair.key_to_open_ms = Ms(span.open - key);
  pair.key_to_finished_ms = Ms(finished.at - key);
  pair.close_to_finished_ms = Ms(finished.at - span.close);
  pair.output_kib = static_cast<double>(finished.end - mark) / 1024.0;
  if (!floor_first) floor_run();
  if (std::getenv("ZUN_BENCH_PAIRS") != nullptr) {
    std::fprintf(stderr, "    %s first: program %7.2f ms (CPU %7.2f), floor %7.2f ms (CPU %7.2f)\n",
                 floor_first ? "floor  " : "program", pair.wall_ms, pair.cpu_ms, pair.floor_wall_ms,
                 pair.floor_cpu_ms);
  }
  return pair;
}

void Bench::Load(Session& s) {
  const std::size_t mark = s.bytes();
  s.Send("l");
  s.WaitText("PATHNAME", mark);
  s.Drain(0.05);
  s.Send("\r");
  s.WaitScreen([&] { return s.Row(1).rfind("B/W", 0) == 0; }, "the end of LOAD");
  s.Drain(0.1);
}

double Bench::Undo(Session& s, Watcher& watcher, const std::string& backup) {
  s.Drain(0.02 + Uniform(0, 0.1));
  const std::size_t mark = s.bytes();
  // The watcher sleeps between events here: its spinning would share the machine with
  // the copy, which cp does not meet, and waking costs little against the copy's own time.
  const TimePoint key = s.Send("u");
  // The report is blanked again at once, often in the same read: so it is looked for in
  // the bytes, not on the screen.
  const TimePoint shown = s.WaitText("copied", mark);
  const FileEvent open = watcher.Await(backup, IN_OPEN, key);
  s.WaitScreen([&] { return s.Row(20).find_first_not_of(' ') == std::string::npos; },
               "rows 20 and 21 blanked", 60, true);
  return Ms(shown - open.at);
}

void Bench::Menu(Session& s, const CpuClock& cpu, bool idle, Run& run) {
  const double cpu0 = cpu.Seconds();
  const TimePoint t0 = Clock::now();
  const std::size_t first = s.arrivals().size();
  s.Drain(idle ? 10.0 : 2.0);
  if (idle) run.idle_share = (cpu.Seconds() - cpu0) / (Ms(Clock::now() - t0) / 1e3);
  // One frame per step: reads less than 5 ms apart are one frame.
  std::vector<double> steps;
  TimePoint last{};
  for (std::size_t i = first; i < s.arrivals().size(); ++i) {
    const TimePoint at = s.arrivals()[i].at;
    if (last != TimePoint{} && Ms(at - last) < 5) continue;
    if (last != TimePoint{}) steps.push_back(Ms(at - last));
    last = at;
  }
  run.marquee_step_ms = Median(steps);

  const VTermColor bar = s.Background(kFirstItemRow, kItemColumn);  // LOAD FILE at start
  const VTermColor normal = s.Background(kFirstItemRow + 1, kItemColumn);
  if (vterm_color_is_equal(&bar, &normal)) Die("no menu bar on the screen");
  auto bar_row = [&] {
    for (int row = kFirstItemRow; row <= kLastItemRow; ++row) {
      VTermColor bg = s.Background(row, kItemColumn);
      if (vterm_color_is_equal(&bg, &bar)) return row;
    }
    return 0;
  };
  std::vector<double> reactions;
  for (int i = 0; i < kDownPresses; ++i) {
    s.Drain(0.02 + Uniform(0, 0.1));  // a random point of the marquee's step
    const int from = bar_row();
    const int to = from == kLastItemRow ? kFirstItemRow : from + 1;
    const TimePoint sent = s.Send("\x1b[B");
    const Arrival moved = s.WaitScreen([&] { return bar_row() == to; }, "the bar's move");
    reactions.push_back(Ms(moved.at - sent));
  }
  run.down_median_ms = Median(reactions);
  run.down_worst_ms = *std::max_element(reactions.begin(), reactions.end());
}

double Bench::Uniform(double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random_);
}

}  // namespace bench
