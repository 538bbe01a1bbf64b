#include "tools/bench/own_work.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "host/host.h"
#include "host/terminal/frame_pacer.h"
#include "tools/bench/common.h"
#include "tools/bench/statistics.h"
#include "tools/bench/writers.h"
#include "userfile/apply.h"
#include "userfile/userfile.h"

namespace bench {
namespace {

// Files whose writes do nothing, of the largest size the program takes.
class NoWriteFiles : public host::DosServices {
 public:
  // 585 bytes times 32767 records is 19168695; every length the stub reports is this one, so it
  // agrees with the record count set below.
  static constexpr std::int64_t kBytes = std::int64_t{kRecordBytes} * kMaxRecords;

  host::FileStatus OpenTest(std::string_view, std::int64_t& length_bytes) override {
    length_bytes = kBytes;
    return host::FileStatus::kOk;
  }
  host::FileStatus OpenByteMode(std::string_view) override { return host::FileStatus::kOk; }
  host::FileStatus OpenForReading(std::string_view) override { return host::FileStatus::kOk; }
  host::FileStatus OpenWriteTest(std::string_view) override { return host::FileStatus::kOk; }
  host::FileStatus ReadAt(std::int64_t, std::size_t, std::string&) override {
    return host::FileStatus::kOk;
  }
  host::FileStatus WriteAt(std::int64_t, std::string_view) override {
    return host::FileStatus::kOk;
  }
  host::FileStatus Length(std::int64_t& length_bytes) override {
    length_bytes = kBytes;
    return host::FileStatus::kOk;
  }
  host::FileStatus Identify(host::FileIdentity& identity) override {
    identity = {};
    identity.length_bytes = kBytes;
    return host::FileStatus::kOk;
  }
  void Close() override {}
  host::FileStatus SyncData() override { return host::FileStatus::kOk; }
  host::FileStatus LockOpenFile() override { return host::FileStatus::kOk; }
  host::FileStatus Stat(std::string_view, bool, host::FileIdentity& identity) override {
    return Identify(identity);
  }
  host::FileStatus LockDrive() override { return host::FileStatus::kOk; }
  host::FileStatus CompareFiles(std::string_view, bool, std::string_view, std::size_t,
                                const ChunkVisitor&, host::FileIdentity&, host::FileIdentity&,
                                std::string&) override {
    return host::FileStatus::kOk;
  }
  host::FileStatus ReadOrigin(std::string_view, host::BackupOrigin&) override {
    return host::FileStatus::kNotFound;
  }
  host::CommandResult StageBackup(std::string_view, std::string_view, std::string_view) override {
    return {};
  }
  host::CommandResult FinishBackup(bool) override { return {}; }
  host::CommandResult RestoreInPlace(std::string_view, std::string_view,
                                     const host::RestoreChecks&) override {
    return {};
  }
  host::CommandResult RunCommand(const std::vector<std::string>&) override { return {}; }
};

class NoWriteMachine : public host::Host {
 public:
  // With the terminal host's own frame limiter.
  void Present(const host::Screen&, bool urgent) override {
    // An urgent frame skips the question whether one is due; either way only the pacer's state
    // changes and nothing is drawn.
    if (urgent || pacer_.Due()) pacer_.Drawn();
  }
  bool Sleep(double, bool) override { return false; }
  host::Key TakeKey() override { return {}; }
  // Host time stands still; the measurement takes its time from the bench's own clock.
  double MonotonicSeconds() override { return 0; }
  double LocalTimeOfDay() override { return 0; }
  void StartTone(int, double) override {}
  void RingBell() override {}
  host::DosServices& Dos() override { return files_; }
  host::Registers Interrupt(int, const host::Registers& in) override { return in; }
  bool SetDisplayMode(host::DisplayMode) override { return true; }

 private:
  NoWriteFiles files_;
  host::FramePacer pacer_;
};

}  // namespace

double OwnWorkPerRecordNs() {
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) Die("pipe2");
  const pid_t pid = ::fork();
  if (pid == 0) {
    MakeWriter(0, true);
    NoWriteMachine machine;
    console::AttachHost(machine);
    userfile::FileLoaded = 1;
    userfile::RecordCount = kMaxRecords;
    userfile::RangeFrom = 1;
    userfile::RangeTo = kMaxRecords;
    userfile::ColorBlock = std::string(userfile::kColorBlockBytes, '\x17');
    userfile::LoadedPath = "USER.LST";
    std::vector<double> ns;
    for (int i = 0; i < 31; ++i) {
      const TimePoint start = Clock::now();
      userfile::ApplyColors();
      ns.push_back(Ms(Clock::now() - start) * 1e6 / (kMaxRecords - 1));
    }
    std::sort(ns.begin(), ns.end());
    const double median = ns[ns.size() / 2];
    [[maybe_unused]] ssize_t ignored = ::write(result[1], &median, sizeof median);
    ::_exit(0);
  }
  ::close(result[1]);
  double median = kNone;
  if (::read(result[0], &median, sizeof median) != sizeof median) median = kNone;
  ::close(result[0]);
  ::waitpid(pid, nullptr, 0);
  return median;
}

}  // namespace bench
