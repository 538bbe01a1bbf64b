#include "tools/bench/batch_runs.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "tests/kit/files.h"
#include "tests/kit/process.h"
#include "tools/bench/baselines.h"
#include "tools/bench/common.h"
#include "tools/bench/watcher.h"
#include "tools/bench/writers.h"

namespace bench {
namespace {

constexpr int kBatchPairs = 4;

// A whole run of a program started as a writer, with standard streams on /dev/null.
struct Ran {
  double wall_ms;
  TimePoint start;
};

Ran RunWriter(const std::vector<std::string>& argv, const std::string& dir) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const TimePoint start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    MakeWriter(0, true);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) Die("waitpid");
  const TimePoint end = Clock::now();
  // The read floor says 3 when records differ; the program 1 when --check finds some.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2 || WEXITSTATUS(status) >= 4) {
    Die(argv[0] + " " + argv[1] + " failed");
  }
  return {Ms(end - start), start};
}

// `data` with the template's colour block in every record after it.
std::string AllAlike(std::string data) {
  const std::string block = data.substr(kColorBlock0, kBlockBytes);
  for (std::size_t at = kRecordBytes; at + kRecordBytes <= data.size(); at += kRecordBytes) {
    data.replace(at + kColorBlock0, kBlockBytes, block);
  }
  return data;
}

// The bytes that the writes of strace's log (-y) put into `path`, apart: those of 20-byte
// pwrites at a colour block, and all others.
struct Written {
  long in_blocks = 0, outside = 0;
};
Written WritesInLog(const std::string& log, const std::string& path) {
  Written written;
  const std::string named = "<" + path + ">";
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    const std::size_t result = line.rfind(") = ");
    if (result == std::string::npos || (!path.empty() && line.find(named) == std::string::npos)) {
      continue;
    }
    const long bytes = std::atol(line.c_str() + result + 4);
    if (bytes <= 0) continue;
    if (line.find(" pwrite64(") != std::string::npos) {
      const std::size_t last = line.rfind(", ", result);
      const std::size_t count = line.rfind(", ", last - 1);
      const long offset = std::atol(line.c_str() + last + 2);
      if (std::atol(line.c_str() + count + 2) == kBlockBytes &&
          offset % kRecordBytes == kColorBlock0) {
        written.in_blocks += bytes;
        continue;
      }
    }
    written.outside += bytes;
  }
  return written;
}

Written TracedRun(const std::string& binary, const std::vector<std::string>& args,
                  const std::string& dir, const std::string& path) {
  const std::string log = dir + "/strace.log";
  std::vector<std::string> argv = {
      "/usr/bin/strace",
      "-f",
      "-qq",
      "-y",
      "-o",
      log,
      "-e",
      "trace=write,pwrite64,writev,pwritev,pwritev2,copy_file_range,sendfile,splice"};
  argv.push_back(binary);
  argv.insert(argv.end(), args.begin(), args.end());
  RunWriter(argv, dir);
  const Written written = WritesInLog(zuntest::ReadFile(log), path);
  std::filesystem::remove(log);
  return written;
}

double Ratio(const std::vector<std::pair<double, double>>& pairs) {
  return MedianOf(pairs, [](const auto& p) { return p.first / p.second; });
}

}  // namespace

BatchFigures BatchBoard(const std::string& binary, const std::string& read_floor,
                        const std::string& disk_dir, const std::string& data, int turn) {
  char pattern[4096];
  std::snprintf(pattern, sizeof pattern, "%s/batch-XXXXXX", disk_dir.c_str());
  if (::mkdtemp(pattern) == nullptr) Die("mkdtemp");
  const std::string dir = pattern;
  const std::string gfiles = dir + "/ZUN/GFILES";
  std::filesystem::create_directories(gfiles);
  const std::string user = gfiles + "/USER.LST";
  // As strace names it.
  const std::string user_real = std::filesystem::canonical(gfiles).string() + "/USER.LST";
  const std::string floor = gfiles + "/FLOOR.LST";
  const std::string backup = dir + "/KORV.BAK";
  const std::string block = data.substr(kColorBlock0, kBlockBytes);
  const int last = static_cast<int>(data.size() / kRecordBytes) - 1;
  const std::string alike = AllAlike(data);
  Watcher watcher;
  watcher.Watch(gfiles);
  auto program = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    watcher.Arm(true);
    const Ran ran = RunWriter(argv, dir);
    watcher.Arm(false);
    return ran;
  };

  std::vector<std::pair<double, double>> fresh, undo, same, check;
  for (int i = 0; i < kBatchPairs; ++i) {
    const bool floor_first = (turn + i) % 2 == 1;
    // A fresh file changed whole, then undone: the program's own open of the user file that
    // writes it, to its close, beside the floor's writes of the same file made alike.
    std::filesystem::remove(backup);
    MakeFile(user, data, FileState::kRecordByRecord);
    MakeFile(floor, data, FileState::kRecordByRecord);
    double change_floor = 0;
    if (floor_first) change_floor = RunFloor(watcher, floor, block, 1, last).wall_ms;
    const Ran changed = program({"--change", "*", "--quiet"});
    const double change_ms = LastWritingOpen(watcher, user, changed.start).wall_ms;
    if (!floor_first) change_floor = RunFloor(watcher, floor, block, 1, last).wall_ms;
    fresh.emplace_back(change_ms, change_floor);

    auto undo_floor = [&] {
      return RunFloorWith(watcher, floor, O_RDWR,
                          [&](int fd) {
                            for (int r = 1; r <= last; ++r) {
                              const long at = kRecordBytes * static_cast<long>(r) + kColorBlock0;
                              if (::pwrite(fd, data.data() + at, kBlockBytes, at) != kBlockBytes)
                                return false;
                            }
                            return ::fdatasync(fd) == 0;
                          })
          .wall_ms;
    };
    double undo_floor_ms = 0;
    if (floor_first) undo_floor_ms = undo_floor();
    const Ran undone = program({"--undo", "--quiet"});
    const double undo_ms = LastWritingOpen(watcher, user, undone.start).wall_ms;
    if (!floor_first) undo_floor_ms = undo_floor();
    undo.emplace_back(undo_ms, undo_floor_ms);

    // Every record already alike: the whole run, beside a whole run of a program that reads
    // the file once.
    MakeFile(user, alike, FileState::kRecordByRecord);
    double alike_floor = 0;
    if (floor_first) alike_floor = RunWriter({read_floor, user}, dir).wall_ms;
    const double alike_ms = program({"--change", "*", "--quiet"}).wall_ms;
    if (!floor_first) alike_floor = RunWriter({read_floor, user}, dir).wall_ms;
    same.emplace_back(alike_ms, alike_floor);

    // --check of a file whose records all differ: its open of the file to the close, beside
    // one read of the file and a compare.
    MakeFile(user, data, FileState::kRecordByRecord);
    auto check_floor = [&] {
      return RunFloorWith(watcher, user, O_RDONLY,
                          [](int fd) {
                            static char chunk[1 << 16];
                            char templ[kBlockBytes];
                            long differ = 0;
                            for (off_t at = 0;;) {
                              const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
                              if (n < 0) return false;
                              if (at == 0) std::memcpy(templ, chunk + kColorBlock0, kBlockBytes);
                              // A chunk of 64 KiB holds no whole number of records: each block as
                              // it falls.
                              for (off_t b = (at + kRecordBytes - 1 - kColorBlock0) / kRecordBytes *
                                                 kRecordBytes +
                                             kColorBlock0;
                                   b + kBlockBytes <= at + n; b += kRecordBytes) {
                                differ += std::memcmp(chunk + (b - at), templ, kBlockBytes) != 0;
                              }
                              if (n < static_cast<ssize_t>(sizeof chunk)) break;
                              at += n;
                            }
                            return differ > 0;
                          })
          .wall_ms;
    };
    double check_floor_ms = 0;
    if (floor_first) check_floor_ms = check_floor();
    const Ran checked = program({"--check", "--quiet"});
    const std::vector<FileEvent> events = watcher.Since(user, checked.start);
    if (!floor_first) check_floor_ms = check_floor();
    // Its last open of the file is the one that reads it.
    double check_ms = kNone;
    for (std::size_t k = events.size(); k-- > 0 && check_ms != check_ms;) {
      if ((events[k].mask & IN_OPEN) == 0) continue;
      for (std::size_t c = k + 1; c < events.size(); ++c) {
        if ((events[c].mask & (IN_CLOSE_NOWRITE | IN_CLOSE_WRITE)) != 0) {
          check_ms = Ms(events[c].at - events[k].at);
          break;
        }
      }
    }
    check.emplace_back(check_ms, check_floor_ms);
  }

  BatchFigures f;
  f.fresh_ms = MedianOf(fresh, [](const auto& p) { return p.first; });
  f.fresh_floor_ms = MedianOf(fresh, [](const auto& p) { return p.second; });
  f.fresh_ratio = Ratio(fresh);
  f.undo_ms = MedianOf(undo, [](const auto& p) { return p.first; });
  f.undo_floor_ms = MedianOf(undo, [](const auto& p) { return p.second; });
  f.undo_ratio = Ratio(undo);
  f.alike_ms = MedianOf(same, [](const auto& p) { return p.first; });
  f.alike_floor_ms = MedianOf(same, [](const auto& p) { return p.second; });
  f.alike_ratio = Ratio(same);
  f.check_ms = MedianOf(check, [](const auto& p) { return p.first; });
  f.check_floor_ms = MedianOf(check, [](const auto& p) { return p.second; });
  f.check_ratio = Ratio(check);

  // What was written, told by strace, once: an undo after a change of every record, and a
  // change that finds every record alike.
  std::filesystem::remove(backup);
  MakeFile(user, data, FileState::kRecordByRecord);
  program({"--change", "*", "--quiet"});
  const Written undone = TracedRun(binary, {"--undo", "--quiet"}, dir, user_real);
  if (undone.in_blocks != 20L * last) Die("the traced --undo did not restore every block");
  f.undo_outside_bytes = static_cast<double>(undone.outside);
  MakeFile(user, alike, FileState::kRecordByRecord);
  const Written nothing = TracedRun(binary, {"--change", "*", "--quiet"}, dir, "");
  f.alike_written_bytes = static_cast<double>(nothing.in_blocks + nothing.outside);
  // Peak RSS of each kind of run, the largest.
  long rss_kib = 0;
  MakeFile(user, data, FileState::kRecordByRecord);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--check", "--quiet"}, {"--change", "*", "--quiet"}, {"--undo", "--quiet"}}) {
    std::vector<std::string> argv = {ZUN_PEAK_RSS, binary};
    argv.insert(argv.end(), args.begin(), args.end());
    const zuntest::Captured got = zuntest::RunCommand(argv, dir);
    if (got.out.empty()) Die("no peak RSS of " + args[0]);
    rss_kib = std::max(rss_kib, std::atol(got.out.c_str()));
  }
  f.rss_mib = static_cast<double>(rss_kib) / 1024.0;
  std::filesystem::remove_all(dir);
  return f;
}

}  // namespace bench
