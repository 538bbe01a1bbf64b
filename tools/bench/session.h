// The program in a pseudo-terminal of 25 x 80 read by libvterm, with the waits the bench
// times: every read is stamped as it comes, so "when was X drawn" is the arrival of the
// bytes that drew it. Every wait that fails dies with what it waited for.
#pragma once

#include <sys/types.h>
#include <vterm.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/kit/terminal.h"
#include "tools/bench/common.h"

namespace bench {

using Arrival = zuntest::Terminal::Arrival;

class Session {
 public:
  // Starts `binary` in `dir`.
  Session(const std::string& dir, const std::string& binary);

  pid_t pid() const { return term_.pid(); }
  // Just before the program was started.
  TimePoint start() const { return term_.start(); }
  std::size_t bytes() const { return term_.raw().size(); }
  const std::vector<Arrival>& arrivals() const { return term_.arrivals(); }

  // Types `keys`; the time just before.
  TimePoint Send(const std::string& keys);
  // Reads until `text` shows up in the output after byte `from`; the arrival of its bytes.
  TimePoint WaitText(const std::string& text, std::size_t from = 0, double timeout_s = 60);
  // Reads until `done` holds of the screen; the arrival of the bytes that made it hold.
  // Unless `may_hold`, it must not hold yet.
  Arrival WaitScreen(const std::function<bool()>& done, const std::string& what,
                     double timeout_s = 60, bool may_hold = false);
  // Reads whatever comes for `seconds`.
  void Drain(double seconds);
  // Time from a key to the next output byte, in ms.
  double Latency(const std::string& key);
  // Row `row` (1-based) as text.
  std::string Row(int row) const { return term_.Row(row); }
  // The background colour at `row`, `col` (1-based).
  VTermColor Background(int row, int col) const { return term_.Cell(row, col).bg; }
  // Waits for the program's end.
  void Finish() { term_.Reap(); }

 private:
  zuntest::Terminal term_;
};

// The program's peak resident set, in KiB, or -1 when it cannot be read.
long PeakRssKiB(pid_t pid);

}  // namespace bench
