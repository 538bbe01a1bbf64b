// Speaker tones through ALSA on a worker thread that owns the device.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace host {

// Plays queued tones as one continuous stream, so back-to-back tones follow without gaps.
// The device is opened on the first tone, without blocking; no device, a busy device or no
// sound server means silence, with no message and no stall.
class TonePlayer {
 public:
  static constexpr unsigned kRate_hz = 48000;

  explicit TonePlayer(std::string device = "default");
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  void Play(int freq_hz, double duration_s);
  // Waits until every queued tone has been handed to the device (for tests).
  void Flush();

 private:
  struct Job {
    int freq_hz;
    double duration_s;
  };
  void Work();

  std::string device_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace host
