#include "tools/bench/baselines.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "tests/kit/process.h"
#include "tools/bench/common.h"
#include "tools/bench/cpu_clock.h"
#include "tools/bench/writers.h"

namespace bench {

Span RunFloorWith(Watcher& watcher, const std::string& path, int flags,
                  const std::function<bool(int fd)>& work) {
  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) Die("pipe2");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    MakeWriter(0, true);
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(1);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0 || !work(fd)) ::_exit(2);
    ::close(fd);
    // Alive until its CPU clock has been read with the close.
    [[maybe_unused]] ssize_t ignored = ::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  const CpuClock cpu(pid);
  watcher.Own(path, cpu);
  watcher.Arm(true);
  const TimePoint start = Clock::now();
  if (::write(go[1], "g", 1) != 1) Die("floor start");
  const Span span = OpenToClose(watcher, path, start);
  watcher.Arm(false);
  watcher.Disown(path);
  ::close(go[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("the floor failed");
  return span;
}

Span RunFloor(Watcher& watcher, const std::string& path, const std::string& block, int first,
              int last) {
  return RunFloorWith(watcher, path, O_RDWR, [&](int fd) {
    for (int r = first; r <= last; ++r) {
      if (::pwrite(fd, block.data(), kBlockBytes,
                   kRecordBytes * static_cast<long>(r) + kColorBlock0) != kBlockBytes) {
        return false;
      }
    }
    return true;
  });
}

double CpAndFsync(const std::string& from, const std::string& to) {
  const std::vector<std::string> cp = {"cp", from, to};
  const TimePoint start = Clock::now();
  if (zuntest::RunPlain(cp) != 0) Die("cp " + from + " " + to + " failed");
  // A read-only descriptor is enough, as fsync flushes the file's data whoever wrote it.
  const int fd = ::open(to.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) Die("fsync " + to);
  ::close(fd);
  return Ms(Clock::now() - start);
}

}  // namespace bench
