// Speaker tones through ALSA, played by a process of the program's own that owns the device.
#pragma once

#include <sys/types.h>

#include <string>

#include "host/unique_fd.h"

namespace host {

// Plays tones in the order given, as one continuous stream: a tone that comes while the
// device still sounds the one before follows it without a gap, never over it, and nothing is
// cut off. The console starts a tone only once the one before has ended by the clock, so in
// a run nothing waits here beyond what the device still holds; a caller that gives many
// tones at once (a test) hears them one after another. The device is opened on the first
// tone, without blocking; no device, a busy device or no sound server means silence, with
// no message and no stall. The player is a child process, not a thread: a second thread
// would share the program's file table, and the kernel then takes a reference on the file at
// every system call, which made each of CHANGE's writes dearer with sound on (README). It
// is forked with every signal blocked and never returns into the program's code.
class TonePlayer {
 public:
  static constexpr unsigned kRate_hz = 48000;

  explicit TonePlayer(std::string device = "default");
  // Ends the player once it has let the device drain, or after about 300 ms: a device that
  // takes nothing (a stalled sound server) has it killed then, so the end never waits longer.
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  // Never waits: a tone the player cannot take at once is dropped.
  void Play(int freq_hz, double duration_s);
  // Waits until every queued tone has been handed to the device (for tests).
  void Flush();

 private:
  UniqueFd socket_;  // to the player; none when it could not be started
  pid_t pid_ = -1;
};

}  // namespace host
