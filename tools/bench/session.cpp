/*
 * Drives the program through its terminal and dates what it draws. The waits loop on Pump and test
 * the raw bytes or the screen after it, so the time they return is the arrival of output, not the
 * moment of the check. A caller takes bytes() before Send and hands it to WaitText, which would
 * otherwise match older output too.
 */
#include "tools/bench/session.h"

#include <algorithm>
#include <cstdlib>

#include "tests/kit/files.h"

namespace bench {
namespace {

TimePoint Deadline(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

Session::Session(const std::string& dir, const std::string& binary) : term_(dir, 25, 80, {binary}) {
  if (term_.pid() < 0) Die("forkpty");
  // A frame of the program in one read where it can.
  term_.SetReadBytes(65536);
}

TimePoint Session::Send(const std::string& keys) {
  const TimePoint sent = Clock::now();
  if (!term_.Write(keys)) Die("write to the terminal");
  return sent;
}

TimePoint Session::WaitText(const std::string& text, std::size_t from, double timeout_s) {
  const auto end = Deadline(timeout_s);
  for (;;) {
    const std::size_t at = term_.raw().find(text, from);
    // The last byte of the match counts, as a text can be split over two reads: eight letters
    // found at 100 are dated by byte 107.
    if (at != std::string::npos) return term_.ArrivalOf(at + text.size() - 1).at;
    if (Clock::now() > end) Die("timed out waiting for \"" + text + "\"");
    term_.Pump(50);
  }
}

Arrival Session::WaitScreen(const std::function<bool()>& done, const std::string& what,
                            double timeout_s, bool may_hold) {
  if (done()) {
    if (may_hold) return arrivals().back();
    Die("already on the screen: " + what);
  }
  const auto end = Deadline(timeout_s);
  for (;;) {
    if (term_.Pump(50) && done()) return arrivals().back();
    if (Clock::now() > end) {
      Die("timed out waiting for " + what + "; the screen:\n" + term_.ScreenText());
    }
  }
}

void Session::Drain(double seconds) {
  const auto end = Deadline(seconds);
  while (Clock::now() < end) {
    const int left = static_cast<int>(Ms(end - Clock::now()));
    // Under a millisecond left truncates to 0, which is raised to 1; slices stop at 20 ms.
    term_.Pump(std::max(1, std::min(20, left)));
  }
}

double Session::Latency(const std::string& key) {
  const std::size_t before = bytes();
  const TimePoint sent = Send(key);
  while (bytes() == before) term_.Pump(100);
  // `before` is the index of the first byte that came after the count was taken.
  return Ms(term_.ArrivalOf(before).at - sent);
}

long PeakRssKiB(pid_t pid) {
  const std::string status = zuntest::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

}  // namespace bench
