// Audible cues: a falling sweep for an error or refused key, a rising one for a choice.
#pragma once

#include <cstdint>

namespace console {

// The shell's sound flag: 0 is silent, any other value sounds.
inline std::int16_t SoundOn = 0;

// Cue 0: ten tones falling from 2965 Hz to 2650 Hz, 0.1 clock tick each. Cue 1: the same
// rising. Any other cue: the console bell. Silent while SoundOn is 0. Returns as soon as
// its last tone has started.
void SoundCue(const std::int16_t& cue);

// Ten error cues in a row: one long falling buzz after an error message.
void ErrorBuzz();

}  // namespace console
