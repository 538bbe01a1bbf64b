/*
 * Turns a cue number into a run of short tones or the bell; Tone waits for the one before, so a
 * sweep needs no timing here.
 */
#include "console/sound.h"

#include "console/console.h"

namespace console {
namespace {
constexpr int kBase_hz = 3000;
constexpr int kStep_hz = 35;
constexpr float kToneTicks = 0.1f;
}  // namespace

void SoundCue(const std::int16_t& cue) {
  if (SoundOn == 0) return;
  if (cue == 0) {
    for (int i = 1; i <= 10; ++i) Tone(kBase_hz - kStep_hz * i, kToneTicks);
  } else if (cue == 1) {
    for (int i = 10; i >= 1; --i) Tone(kBase_hz - kStep_hz * i, kToneTicks);
  } else {
    Bell();
  }
}

void ErrorBuzz() {
  const std::int16_t error_cue = 0;
  // A hundred tones of 0.1 tick last about 0.55 s, spent waiting here except for the last tone.
  for (int i = 0; i < 10; ++i) SoundCue(error_cue);
}

}  // namespace console
