// The speaker cues through the real ALSA path, recorded by ALSA's file plugin.
#include "host/sound/audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/test_support.h"

namespace zuntest {
namespace {

// Walks the chunks after the 12-byte RIFF header, each led by a 4-byte id and a 4-byte size, until
// it meets the data chunk; without one the result is empty.
std::vector<std::int16_t> WavSamples(const std::string& wav) {
  std::vector<std::int16_t> samples;
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    std::uint32_t size;
    std::memcpy(&size, wav.data() + at + 4, 4);
    if (wav.compare(at, 4, "data") == 0) {
      // The size in the header may exceed what the file holds, so the copy is limited to the bytes
      // present.
      const std::size_t bytes = std::min<std::size_t>(size, wav.size() - at - 8);
      samples.resize(bytes / 2);
      std::memcpy(samples.data(), wav.data() + at + 8, samples.size() * 2);
      break;
    }
    at += 8 + size;
  }
  return samples;
}

// Frequency of a stretch of a sine, from its rising zero crossings.
double Frequency(const std::int16_t* s, std::size_t n) {
  std::vector<double> crossings;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (s[i] < 0 && s[i + 1] >= 0) {
      // Interpolates between the two samples: -100 at index 5 and 300 at index 6 cross zero at
      // 5.25.
      crossings.push_back(static_cast<double>(i) + -s[i] / static_cast<double>(s[i + 1] - s[i]));
    }
  }
  // A single crossing spans no period, and the division below would be by zero.
  if (crossings.size() < 2) return 0;
  return static_cast<double>(crossings.size() - 1) / (crossings.back() - crossings.front()) *
         host::TonePlayer::kRate_hz;
}

// Points ALSA's default device at a WAV file in `dir`, whose path it returns.
std::string RecordIntoAWavFile(const TempDir& dir) {
  const std::string wav = dir / "cues.wav";
  // The null slave discards the sound once it is written to the file, so no sound card is needed.
  WriteFile(dir / "asound.conf", "pcm.!default { type file slave.pcm \"nothing\" file \"" + wav +
                                     "\" format \"wav\" }\npcm.nothing { type null }\n");
  ::setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  return wav;
}

TEST(Audio, SweepsThroughAlsaIntoAWavFile) {
  TempDir dir;
  const std::string wav = RecordIntoAWavFile(dir);
  const double tone_s = 0.1 / 18.2;
  std::vector<int> want;
  // This loop falls from 2965 to 2650 Hz and the next climbs back, 20 tones in all.
  for (int i = 1; i <= 10; ++i) want.push_back(3000 - 35 * i);
  for (int i = 10; i >= 1; --i) want.push_back(3000 - 35 * i);
  {
    // The block ends the player's life before the recording is read.
    host::TonePlayer player;
    for (int freq : want) player.Play(freq, tone_s);
    player.Flush();
  }
  const std::vector<std::int16_t> samples = WavSamples(ReadFile(wav));
  ASSERT_FALSE(samples.empty()) << "nothing was played into " << wav;
  const auto per_tone = static_cast<std::size_t>(std::lround(tone_s * host::TonePlayer::kRate_hz));
  // Tones are found in the sound runs between silences of 10 samples or more.
  std::vector<double> found;
  std::size_t i = 0;
  while (i < samples.size()) {
    if (samples[i] == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    std::size_t zeros = 0;
    while (end < samples.size() && zeros < 10) {
      // A non-zero sample restarts the count, so the zeros a sine passes through do not end the
      // run.
      zeros = samples[end] == 0 ? zeros + 1 : 0;
      ++end;
    }
    // A sine starts at zero, and the scan above skipped that sample as silence; one step back
    // lines the cuts up with the tones.
    const std::size_t run_start = i > 0 && samples[i - 1] == 0 ? i - 1 : i;
    for (std::size_t t = run_start; t + per_tone <= end; t += per_tone) {
      found.push_back(Frequency(samples.data() + t, per_tone));
    }
    i = end;
  }
  ASSERT_EQ(found.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    // Neighbouring tones lie 35 Hz apart, so a tolerance of 8 Hz cannot take one for the other.
    EXPECT_NEAR(found[k], want[k], 8.0) << "tone " << k;
  }
}

TEST(Audio, NoDeviceMeansSilenceWithoutAStall) {
  TempDir dir;
  WriteFile(dir / "asound.conf", "pcm.!default { type hw card 99 }\n");
  ::setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  {
    host::TonePlayer player;
    for (int k = 0; k < 10; ++k) player.Play(2965, 0.1 / 18.2);
    player.Flush();
  }
  // The ten tones last about 0.055 s together; the time measured also covers the player's
  // destruction.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A thread beside the program's would make each of its system calls dearer.
TEST(Audio, PlaysFromAProcessOfItsOwnNotAThread) {
  TempDir dir;
  const std::string wav = RecordIntoAWavFile(dir);
  const long before = ThreadCount();
  {
    host::TonePlayer player;
    player.Play(1000, 0.05);
    player.Flush();
    // Counted while the player is still alive, since a thread that had already ended would not
    // show.
    EXPECT_EQ(ThreadCount(), before);
  }
  EXPECT_FALSE(WavSamples(ReadFile(wav)).empty()) << "nothing was played into " << wav;
}

}  // namespace
}  // namespace zuntest
