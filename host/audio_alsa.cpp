#include <alsa/asoundlib.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <numbers>
#include <vector>

#include "host/audio.h"

namespace host {
namespace {

// ALSA prints its complaints on standard error, which is the screen here.
void Silent(const char*, int, const char*, int, const char*, ...) {}

constexpr double kLead_s = 0.02;      // silence before the first tone, to get ahead
constexpr double kLowWater_s = 0.01;  // top up with silence below this much queued
constexpr double kLinger_s = 0.15;    // keep the stream open this long after the last tone
constexpr double kAmplitude = 6000.0;

class Stream {
 public:
  explicit Stream(const std::string& device) {
    if (snd_pcm_open(&pcm_, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      pcm_ = nullptr;
      return;
    }
    snd_pcm_nonblock(pcm_, 0);
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                           TonePlayer::kRate_hz, 1, 50000) < 0) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
    }
  }
  ~Stream() {
    if (pcm_ != nullptr) {
      snd_pcm_drain(pcm_);
      snd_pcm_close(pcm_);
    }
  }
  bool ok() const { return pcm_ != nullptr; }

  // Samples queued in the device and not yet played.
  double Queued_s() {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0) return 0;
    return static_cast<double>(delay) / TonePlayer::kRate_hz;
  }

  void Silence(double seconds) { Write(0, seconds); }

  // A sine of `freq_hz` whose phase carries on from the tone before, so tones join cleanly.
  void Write(int freq_hz, double seconds) {
    const auto frames = static_cast<std::size_t>(std::lround(seconds * TonePlayer::kRate_hz));
    std::vector<std::int16_t> samples(frames);
    const double step = 2 * std::numbers::pi * freq_hz / TonePlayer::kRate_hz;
    for (std::int16_t& sample : samples) {
      sample = freq_hz > 0 ? static_cast<std::int16_t>(kAmplitude * std::sin(phase_)) : 0;
      if (freq_hz > 0) phase_ = std::fmod(phase_ + step, 2 * std::numbers::pi);
    }
    if (freq_hz <= 0) phase_ = 0;
    std::size_t done = 0;
    while (done < frames) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples.data() + done, frames - done);
      if (n < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return;
        continue;
      }
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  snd_pcm_t* pcm_ = nullptr;
  double phase_ = 0;
};

}  // namespace

TonePlayer::TonePlayer(std::string device) : device_(std::move(device)) {
  worker_ = std::thread([this] { Work(); });
}

TonePlayer::~TonePlayer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void TonePlayer::Play(int freq_hz, double duration_s) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({freq_hz, duration_s});
  }
  wake_.notify_all();
}

void TonePlayer::Flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void TonePlayer::Work() {
  static const bool silenced = [] { return snd_lib_error_set_handler(Silent) == 0; }();
  (void)silenced;
  std::unique_ptr<Stream> stream;
  bool device_missing = false;
  auto last_tone = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) break;
    if (jobs_.empty()) {
      busy_ = false;
      idle_.notify_all();
      if (!stream) {
        wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        continue;
      }
      lock.unlock();
      const bool linger =
          std::chrono::steady_clock::now() - last_tone < std::chrono::duration<double>(kLinger_s);
      if (!linger) {
        stream.reset();
      } else if (stream->Queued_s() < kLowWater_s) {
        stream->Silence(0.005);
      }
      lock.lock();
      if (stream) wake_.wait_for(lock, std::chrono::milliseconds(2));
      continue;
    }
    Job job = jobs_.front();
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    if (!stream && !device_missing) {
      stream = std::make_unique<Stream>(device_);
      if (!stream->ok()) {
        stream.reset();
        device_missing = true;  // tried once; the rest of the run is silent
      } else {
        stream->Silence(kLead_s);
      }
    }
    if (stream) stream->Write(job.freq_hz, job.duration_s);
    last_tone = std::chrono::steady_clock::now();
    lock.lock();
  }
  busy_ = false;
  idle_.notify_all();
}

}  // namespace host
