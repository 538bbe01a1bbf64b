// The speaker's tones, queued back to back, and the console bell.
#include <algorithm>
#include <string>

#include "console/console.h"
#include "console/console_internal.h"

namespace console {
namespace {

// The PC's timer ticks 18.2 times a second; tone lengths are given in its ticks.
constexpr double kTicksPerSecond = 18.2;

// Sleeps until every tone started so far has ended; keys typed meanwhile keep waiting.
void WaitForTones() {
  host::Host& machine = BoundHost();
  const double end_s = TonesEndSeconds();
  while (machine.MonotonicSeconds() < end_s) machine.Sleep(end_s, false);
}

}  // namespace

void Tone(int freq_hz, float duration_ticks) {
  if (freq_hz < -32768 || freq_hz > 32767 || !(duration_ticks >= 0.0f) ||
      duration_ticks > 65535.0f) {
    throw Failure("Illegal function call: tone " + std::to_string(freq_hz));
  }
  // What was written before a cue is on the screen when the cue starts.
  PresentScreen(true);
  WaitForTones();
  host::Host& machine = BoundHost();
  const double duration_s = static_cast<double>(duration_ticks) / kTicksPerSecond;
  const double start_s = std::max(machine.MonotonicSeconds(), TonesEndSeconds());
  machine.StartTone(freq_hz, duration_s);
  TonesEndSeconds() = start_s + duration_s;
}

void Bell() {
  PresentScreen(true);
  WaitForTones();
  BoundHost().RingBell();
}

}  // namespace console
