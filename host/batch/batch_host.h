// The host for scripts and cron: no screen, no keyboard, no speaker, no terminal at all;
// the DOS files and COPY as in real use, with the current directory as drive C:.
#pragma once

#include <string>

#include "host/files/dos_files.h"

namespace host {

class BatchHost : public Host {
 public:
  explicit BatchHost(std::string drive_dir);

  // Nothing is shown: the screen the program keeps is never seen.
  void Present(const Screen&, bool) override {}
  // Sleeps until the deadline. No key ever comes, so a wait for one is a fault of the
  // caller and throws std::logic_error rather than sleeping for ever.
  bool Sleep(double deadline_s, bool wake_on_key) override;
  Key TakeKey() override { return {}; }
  double MonotonicSeconds() override;
  double LocalTimeOfDay() override;
  void StartTone(int, double) override {}
  void RingBell() override {}
  Registers Interrupt(int, const Registers& in) override { return in; }
  bool SetDisplayMode(DisplayMode mode) override { return mode == DisplayMode::kText80x25; }
  DosServices& Dos() override { return files_; }
  void HoldEndSignals(bool hold) override;
  int HeldEndSignal() override;

 private:
  DosFiles files_;
};

}  // namespace host
