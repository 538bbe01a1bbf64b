#include "tools/bench/watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {

Watcher::Watcher() {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) Die(std::string("inotify_init1: ") + std::strerror(errno));
  thread_ = std::thread([this] { Loop(); });
}

Watcher::~Watcher() {
  // The thread must have ended before the descriptor it reads is closed.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

void Watcher::Watch(const std::string& dir) {
  const int wd = ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  if (wd < 0) Die("inotify_add_watch " + dir + ": " + std::strerror(errno));
  std::lock_guard lock(mutex_);
  dirs_[wd] = dir;
}

void Watcher::Own(const std::string& path, const CpuClock& clock) {
  std::lock_guard lock(mutex_);
  owners_[path] = &clock;
}

void Watcher::Disown(const std::string& path) {
  std::lock_guard lock(mutex_);
  owners_.erase(path);
}

FileEvent Watcher::Await(const std::string& path, std::uint32_t mask, TimePoint after,
                         double timeout_s) {
  std::unique_lock lock(mutex_);
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeout_s));
  for (;;) {
    for (const FileEvent& e : events_) {
      // Events stay in the list, so one that came before this call is found as well; `after` keeps
      // out those of earlier writes.
      if (e.path == path && (e.mask & mask) != 0 && e.at >= after) return e;
    }
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      Die("no file event on " + path);
    }
  }
}

std::vector<FileEvent> Watcher::Since(const std::string& path, TimePoint after) {
  std::lock_guard lock(mutex_);
  std::vector<FileEvent> seen;
  for (const FileEvent& e : events_) {
    if (e.path == path && e.at >= after) seen.push_back(e);
  }
  return seen;
}

void Watcher::Loop() {
  alignas(inotify_event) char buffer[8192];
  while (!stop_) {
    if (!armed_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the thread notice a change of stop_ or armed_ when no event comes.
      if (::poll(&p, 1, 20) <= 0) continue;
    }
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) continue;
    const TimePoint now = Clock::now();
    std::lock_guard lock(mutex_);
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + e->len;
      // An event without a name concerns the watched directory itself, not a file in it.
      if (e->len == 0) continue;
      FileEvent event{dirs_[e->wd] + "/" + e->name, e->mask, now, -1};
      if (auto owner = owners_.find(event.path); owner != owners_.end()) {
        event.cpu_s = owner->second->Seconds();
      }
      events_.push_back(std::move(event));
    }
    cv_.notify_all();
  }
}

Span OpenToClose(Watcher& watcher, const std::string& path, TimePoint after) {
  const FileEvent open = watcher.Await(path, IN_OPEN, after);
  // An open and its close taken in one read carry the same time, which the >= in Await lets
  // through.
  const FileEvent close = watcher.Await(path, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE, open.at);
  if (open.cpu_s < 0 || close.cpu_s < 0) Die("no CPU clock for " + path);
  return {Ms(close.at - open.at), (close.cpu_s - open.cpu_s) * 1e3, open.at, close.at};
}

Span LastWritingOpen(Watcher& watcher, const std::string& path, TimePoint after) {
  // The caller has waited for the program's end; the armed thread reads what came before it
  // within microseconds.
  watcher.Await(path, IN_CLOSE_WRITE, after);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<FileEvent> seen = watcher.Since(path, after);
  for (std::size_t close = seen.size(); close-- > 0;) {
    if ((seen[close].mask & IN_CLOSE_WRITE) == 0) continue;
    for (std::size_t open = close; open-- > 0;) {
      if ((seen[open].mask & IN_OPEN) != 0) {
        return {Ms(seen[close].at - seen[open].at), 0, seen[open].at, seen[close].at};
      }
    }
  }
  Die("no open written and closed on " + path);
}

}  // namespace bench
