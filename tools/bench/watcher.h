// The opens and closes of files, as inotify on their directories reports them to a thread
// that reads the events as they come and reads the writer's CPU clock with each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/bench/common.h"
#include "tools/bench/cpu_clock.h"

namespace bench {

struct FileEvent {
  std::string path;
  std::uint32_t mask = 0;
  TimePoint at;
  double cpu_s = -1;  // CPU time of the path's writer, read with the event
};

class Watcher {
 public:
  Watcher();
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches the opens and closes of the files in `dir`.
  void Watch(const std::string& dir);
  // Whose CPU clock is read with each event on `path`; it must outlive the watch.
  void Own(const std::string& path, const CpuClock& clock);
  void Disown(const std::string& path);
  // While armed the thread reads without sleeping, so that an event is stamped when it
  // happens and not when a sleeping thread gets a core again.
  void Arm(bool armed) { armed_ = armed; }
  // The first event on `path` with a bit of `mask` at or after `after`; dies after
  // `timeout_s` without one.
  FileEvent Await(const std::string& path, std::uint32_t mask, TimePoint after,
                  double timeout_s = 60);
  // Every event on `path` seen so far at or after `after`, in order.
  std::vector<FileEvent> Since(const std::string& path, TimePoint after);

 private:
  void Loop();

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> armed_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, std::string> dirs_;
  std::map<std::string, const CpuClock*> owners_;
  std::vector<FileEvent> events_;
  std::thread thread_;
};

// Open to close of `path` as the watcher saw it.
struct Span {
  double wall_ms, cpu_ms;
  TimePoint open, close;
};

// The first open of `path` after `after` and the close that follows it; dies when either
// came without its writer's CPU time.
Span OpenToClose(Watcher& watcher, const std::string& path, TimePoint after);

// The last open of `path` after `after` that was closed after writing, to that close: the
// write of a run that opens its file several times.
Span LastWritingOpen(Watcher& watcher, const std::string& path, TimePoint after);

}  // namespace bench
